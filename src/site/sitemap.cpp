/*
 * Lists the pages of a build as sitemap.xml, split into numbered parts under an index when one
 * file would pass the limits, and points to it from robots.txt. WriteSitemap drives the work:
 * SitemapEntries turns pages into sorted, distinct URLs, SitemapFiles packs these into named files
 * in memory, and the files are then written through the build. The base URL has to be absolute,
 * since it forms the addresses of the parts and of the sitemap itself.
 */
#include "site/sitemap.h"

#include <algorithm>
#include <set>

#include "base/path.h"
#include "base/text.h"
#include "base/time.h"
#include "feeds/types/xmlns/writer.h"
#include "site/build.h"
#include "site/website.h"

namespace quolm::site {

using base::Error;

namespace {

namespace xmlns = feeds::types::xmlns;

constexpr std::string_view kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view kUrlsetOpen =
    "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
constexpr std::string_view kUrlsetClose = "</urlset>\n";
constexpr std::string_view kIndexOpen =
    "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
constexpr std::string_view kIndexClose = "</sitemapindex>\n";

// One <url> or <sitemap> element on a line of its own.
std::string Element(std::string_view tag, const SitemapEntry& e) {
  std::string out = "  <";
  out += tag;
  out += "><loc>";
  xmlns::AppendEscaped(out, e.loc);
  out += "</loc>";
  if (!e.lastmod.empty()) {
    out += "<lastmod>";
    xmlns::AppendEscaped(out, e.lastmod);
    out += "</lastmod>";
  }
  out += "</";
  out += tag;
  out += ">\n";
  return out;
}

// `name` below the base URL's path, as page URLs are formed.
std::string UrlBelow(const base::Url& base, std::string_view name) {
  base::Url url = base;
  url.path = base::JoinPath(url.path.empty() ? "/" : url.path, name);
  url.raw_path.clear();
  url.raw_query.clear();
  url.force_query = false;
  url.fragment.clear();
  url.raw_fragment.clear();
  return url.String();
}

base::Result<base::Url> AbsoluteBase(const Website& website) {
  auto base = base::Url::Parse(website.base_url);
  if (!base.ok() || !base->IsAbs() || base->host.empty()) {
    return Error::New(
        "site.base_url must be an absolute URL such as https://example.com/ for "
        "the sitemap, not " +
        base::Quote(website.base_url));
  }
  return *base;
}

// The latest of the entries' times, compared as instants.
std::string Latest(std::vector<SitemapEntry>::const_iterator begin,
                   std::vector<SitemapEntry>::const_iterator end) {
  // Text order would go wrong across offsets: 2024-01-01T00:30:00+02:00 is earlier than
  // 2023-12-31T23:00:00Z. Entries without a readable time are passed over; if none has one, the
  // result is empty and Element leaves out <lastmod>.
  std::string latest;
  base::Time latest_time;
  for (auto it = begin; it != end; ++it) {
    auto t = base::ParseRfc3339(it->lastmod);
    if (!t.ok()) continue;
    if (latest.empty() || base::CompareMillis(*t, latest_time) > 0) {
      latest = it->lastmod;
      latest_time = *t;
    }
  }
  return latest;
}

bool IsSitemapName(std::string_view path) {
  if (path == "sitemap.xml") return true;
  if (!path.starts_with("sitemap-") || !path.ends_with(".xml")) return false;
  // Drops the 8 bytes of "sitemap-" and the 4 of ".xml": "sitemap-12.xml" has 14 bytes, which
  // leaves 2, "12". The prefix and suffix cannot overlap, so the size is at least 12 and the
  // subtraction cannot wrap.
  std::string_view digits = path.substr(8, path.size() - 12);
  return !digits.empty() &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

base::Result<std::vector<SitemapEntry>> SitemapEntries(const Website& website, const Pages& pages) {
  // Checked up front because the loop silently skips a page whose canonical URL fails.
  if (auto base = AbsoluteBase(website); !base.ok()) return base.error();
  std::vector<SitemapEntry> out;
  std::set<std::string> seen;
  for (const auto& p : pages.items) {
    if (p->draft || p->unlisted || !p->redirect.empty() || p->path.empty()) continue;
    auto url = p->CanonicalURL(&website);
    if (!url.ok()) continue;
    SitemapEntry e{url->String(), ""};
    // When pages share a canonical URL, the first one in page order supplies the entry and its
    // time.
    if (!seen.insert(e.loc).second) continue;
    // The creation time stands in only for an empty updated_at; one that does not parse leaves the
    // entry without a time.
    auto time = ParsePageTime(p->updated_at.empty() ? p->created_at : p->updated_at);
    if (time.ok()) e.lastmod = base::FormatRfc3339(*time);
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(),
            [](const SitemapEntry& a, const SitemapEntry& b) { return a.loc < b.loc; });
  return out;
}

std::vector<SitemapFile> SitemapFiles(const std::vector<SitemapEntry>& entries,
                                      const base::Url& base, const SitemapLimits& limits) {
  // Bytes each part needs besides its entries, counted so that max_bytes bounds the whole file.
  const size_t frame = kHead.size() + kUrlsetOpen.size() + kUrlsetClose.size();
  std::vector<SitemapFile> parts;
  // With max_urls 2 and five entries this becomes 0, 2, 4: parts of two, two and one.
  std::vector<size_t> starts;  // index of each part's first entry
  std::string body;
  size_t count = 0;
  auto close_part = [&] {
    parts.push_back(
        {"", std::string(kHead) + std::string(kUrlsetOpen) + body + std::string(kUrlsetClose)});
    body.clear();
    count = 0;
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string element = Element("url", entries[i]);
    // A part always takes its first entry, so no entry can be left out.
    if (count > 0 &&
        (count >= limits.max_urls || frame + body.size() + element.size() > limits.max_bytes)) {
      close_part();
    }
    if (count == 0) starts.push_back(i);
    body += element;
    ++count;
  }
  // Without entries one empty <urlset> is still made, so sitemap.xml exists; starts is then empty,
  // but the single-part return comes before it is read.
  if (count > 0 || parts.empty()) close_part();
  if (parts.size() == 1) {
    parts[0].name = "sitemap.xml";
    return parts;
  }
  std::string index = std::string(kHead) + std::string(kIndexOpen);
  for (size_t k = 0; k < parts.size(); ++k) {
    parts[k].name = "sitemap-" + std::to_string(k + 1) + ".xml";
    auto end = k + 1 < starts.size() ? entries.begin() + static_cast<ptrdiff_t>(starts[k + 1])
                                     : entries.end();
    SitemapEntry e{UrlBelow(base, parts[k].name),
                   Latest(entries.begin() + static_cast<ptrdiff_t>(starts[k]), end)};
    index += Element("sitemap", e);
  }
  index += kIndexClose;
  // Inserted only after the loop, which needs parts[k] and starts[k] to line up.
  parts.insert(parts.begin(), SitemapFile{"sitemap.xml", std::move(index)});
  return parts;
}

std::string RobotsTxt(std::string_view sitemap_url) {
  // An empty Disallow lets crawlers read everything.
  return "User-agent: *\nDisallow:\n\nSitemap: " + std::string(sitemap_url) + "\n";
}

Error WriteSitemap(Build& build, const std::vector<Asset>& assets, std::ostream& w) {
  const Website& website = *build.website;
  // The build's pages, unlike the website's own, include the generated tag pages.
  auto entries = SitemapEntries(website, *build.pages);
  if (!entries.ok()) return entries.error();
  auto base = AbsoluteBase(website);
  if (!base.ok()) return base.error();
  std::vector<SitemapFile> files = SitemapFiles(*entries, *base);
  bool own_robots = false;
  for (const Asset& a : assets) {
    // The leading character is dropped; an empty path must start at 0, as substr(1) would throw.
    std::string path = a.public_path.substr(a.public_path.empty() ? 0 : 1);
    if (path == "robots.txt") own_robots = true;
    if (IsSitemapName(path)) {
      return Error::New("sitemap: the site has a file of its own at " + base::Quote(path) + " (" +
                        base::Quote(website.RelativePath(a.source_path)) +
                        "); remove it or turn off config.sitemap");
    }
  }
  // A robots.txt of the site is kept as it is, without a Sitemap line being added. The name checks
  // above finish before anything is written.
  if (!own_robots) files.push_back({"robots.txt", RobotsTxt(UrlBelow(*base, "sitemap.xml"))});
  for (const SitemapFile& f : files) {
    auto abs = build.AbsolutePath(f.name);
    if (!abs.ok()) return abs.error();
    if (Error err = base::MkdirAll(base::DirPath(*abs), 0755)) return err;
    if (Error err = build.WriteFile(*abs, f.bytes, w)) return err;
  }
  return Error();
}

}  // namespace quolm::site
