// The sitemap of a built website for search engines (sitemap.xml in the sitemaps.org format, an
// index of several parts past that format's limits) and the robots.txt that points at it.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/url.h"
#include "site/asset.h"
#include "site/page.h"

namespace quolm::site {

class Build;
class Website;

struct SitemapEntry {
  std::string loc;      // absolute URL
  std::string lastmod;  // RFC 3339, or empty when the page's time does not parse
};

// The format's limits for one file: URLs, and bytes before any compression.
struct SitemapLimits {
  size_t max_urls = 50000;
  size_t max_bytes = size_t{50} << 20;
};

struct SitemapFile {
  std::string name;  // relative to the build directory
  std::string bytes;
};

// The pages a sitemap lists, one entry per URL in URL order: every page with a public path
// except drafts, unlisted pages and redirect pages. Fails when base_url is not absolute, since
// the format accepts nothing else.
base::Result<std::vector<SitemapEntry>> SitemapEntries(const Website& website, const Pages& pages);

// sitemap.xml listing every entry when they fit in one file; otherwise sitemap-1.xml,
// sitemap-2.xml, ... each within `limits`, and sitemap.xml as the index of those parts, whose
// URLs are the file names below `base`.
std::vector<SitemapFile> SitemapFiles(const std::vector<SitemapEntry>& entries,
                                      const base::Url& base, const SitemapLimits& limits = {});

// A robots.txt that lets every crawler in and names the sitemap.
std::string RobotsTxt(std::string_view sitemap_url);

// Writes the sitemap files and, unless `assets` already hold a robots.txt, robots.txt into the
// build directory. A file of the site at a sitemap's path is an error: it is neither
// overwritten nor listed in place of the generated one.
base::Error WriteSitemap(Build& build, const std::vector<Asset>& assets, std::ostream& w);

}  // namespace quolm::site
