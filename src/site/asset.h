// Assets: files a build copies unchanged (the theme's static files, the website's static files
// and the files next to a page) combined into one list where later sources win.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"

namespace quolm::templates::theme {
class Theme;
}

namespace quolm::site {

class Website;
struct Pages;

enum class AssetSource { kTheme, kWebsite, kPage };
std::string_view AssetSourceName(AssetSource source);  // "theme", "website", "page"

struct Asset {
  AssetSource source = AssetSource::kTheme;
  std::string rel_path;     // below the source root, "/" separated
  std::string public_path;  // "/" + cleaned rel_path
  std::string source_path;  // absolute file to copy
};

// Theme assets, website assets, then every page's assets in page order. Fails with
// "website is required" without a website and with the path check's error for an unclean
// relative path.
base::Result<std::vector<Asset>> AssetCandidates(const templates::theme::Theme* theme,
                                                 const Website* website, const Pages* pages);
// One entry per public path; a later candidate replaces an earlier one in its place.
base::Result<std::vector<Asset>> AssetEntries(const templates::theme::Theme* theme,
                                              const Website* website, const Pages* pages);
base::Result<std::vector<std::string>> AssetPublicPaths(const templates::theme::Theme* theme,
                                                        const Website* website, const Pages* pages);

}  // namespace quolm::site
