/*
 * Gathers the static files of the theme, the website and the pages into one list and settles which
 * source wins when two of them claim a public path. AssetCandidates lists them in rising priority,
 * AssetEntries reduces that list to one entry per public path, and AssetPublicPaths keeps just the
 * paths. Website::CopyAsset stands apart: it brings a single file into the website's static
 * directory.
 */
#include "site/asset.h"

#include <unordered_map>

#include "base/path.h"
#include "files/files.h"
#include "site/log.h"
#include "site/page.h"
#include "site/website.h"
#include "templates/theme/theme.h"

namespace quolm::site {

using base::Error;

std::string_view AssetSourceName(AssetSource source) {
  switch (source) {
    case AssetSource::kTheme:
      return "theme";
    case AssetSource::kWebsite:
      return "website";
    case AssetSource::kPage:
      return "page";
  }
  return "";
}

namespace {

// Stops at the first path that fails a check; candidates appended before it stay in `out`, but
// AssetCandidates then returns the error and drops them. `rel_path` keeps the spelling as listed,
// while `public_path` and `source_path` come from the cleaned form, so two spellings that clean to
// the same path meet in AssetEntries.
Error AppendCandidates(AssetSource source, const std::string& root,
                       const std::vector<std::string>& rel_paths, std::vector<Asset>& out) {
  for (const std::string& rel : rel_paths) {
    auto clean = files::CleanRelativePath(rel);
    if (!clean.ok()) return clean.error();
    auto local = files::LocalPath(root, *clean);
    if (!local.ok()) return local.error();
    out.push_back(Asset{.source = source,
                        .rel_path = rel,
                        .public_path = "/" + *clean,
                        .source_path = std::move(*local)});
  }
  return Error();
}

}  // namespace

base::Result<std::vector<Asset>> AssetCandidates(const templates::theme::Theme* theme,
                                                 const Website* website, const Pages* pages) {
  if (website == nullptr) return Error::New("website is required");
  std::vector<Asset> out;
  if (theme != nullptr) {
    if (Error err =
            AppendCandidates(AssetSource::kTheme, theme->StaticDirPath(), theme->assets(), out)) {
      return err;
    }
  }
  if (Error err =
          AppendCandidates(AssetSource::kWebsite, website->StaticDirPath(), website->assets, out)) {
    return err;
  }
  if (pages != nullptr) {
    const std::string content_dir = website->ContentDirPath();
    for (const PagePtr& page : pages->items) {
      // Null pages are passed over here, so a list with gaps still yields its other pages' assets.
      if (page == nullptr) continue;
      if (Error err = AppendCandidates(AssetSource::kPage, content_dir, page->assets, out)) {
        return err;
      }
    }
  }
  return out;
}

base::Result<std::vector<Asset>> AssetEntries(const templates::theme::Theme* theme,
                                              const Website* website, const Pages* pages) {
  auto candidates = AssetCandidates(theme, website, pages);
  if (!candidates.ok()) return candidates.error();
  std::vector<Asset> entries;
  std::unordered_map<std::string, size_t> position;
  for (Asset& asset : *candidates) {
    auto [it, inserted] = position.try_emplace(asset.public_path, entries.size());
    if (inserted) {
      entries.push_back(std::move(asset));
    } else {
      entries[it->second] = std::move(asset);
    }
  }
  return entries;
}

base::Result<std::vector<std::string>> AssetPublicPaths(const templates::theme::Theme* theme,
                                                        const Website* website,
                                                        const Pages* pages) {
  auto entries = AssetEntries(theme, website, pages);
  if (!entries.ok()) return entries.error();
  std::vector<std::string> out;
  out.reserve(entries->size());
  for (Asset& a : *entries) out.push_back(std::move(a.public_path));
  return out;
}

Error Website::CopyAsset(const std::string& src, const std::string& dst, std::ostream& w) const {
  // The destination comes from the command line: it must not leave the static directory.
  auto rel = files::CleanRelativePath(dst);
  if (!rel.ok()) return rel.error();
  const std::string destination = base::JoinPath(StaticDirPath(), *rel);
  w << "copying " << ShownName(src) << " to " << ShownName(destination) << "\n";
  // The static directory need not hold the target's parent yet, so it is made before the copy.
  if (Error err = base::MkdirAll(base::DirPath(destination), 0755)) return err;
  auto copied = base::CopyFileAtomic(src, destination, 0666);
  return copied.ok() ? Error() : copied.error();
}

}  // namespace quolm::site
