/*
 * Cleans an output directory in two steps around a rebuild: a listing taken before it, then
 * removal of the listed paths that the rebuild did not claim. Paths are compared as exact strings,
 * so the claimed set must spell them as the listing does.
 */
#include "devserver/output_sweep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "files/files.h"

namespace quolm::devserver {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDeploymentIgnore = ".deploymentignore";

}  // namespace

std::set<std::string> ListOutput(const std::string& dir) {
  std::set<std::string> files;
  auto abs = files::AbsPath(dir);
  if (!abs.ok()) return files;
  std::error_code ec;
  // An error ends the walk with what was found so far; files missing from the listing are simply
  // never removed.
  for (fs::recursive_directory_iterator it(*abs, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      files.insert(it->path().string());
    }
  }
  return files;
}

int RemoveUnclaimed(const std::string& dir, const std::set<std::string>& before,
                    const std::set<std::string>& keep) {
  auto abs = files::AbsPath(dir);
  if (!abs.ok()) return 0;
  const fs::path root(*abs);
  const std::string ignore = (root / kDeploymentIgnore).string();
  int removed = 0;
  for (const std::string& path : before) {
    if (path == ignore || keep.contains(path)) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  // Deepest directories first, so a parent empties after its children go.
  std::vector<fs::path> dirs;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) dirs.push_back(it->path());
  }
  // The walk lists "a" before "a/b", so the reverse order removes "a/b" first. rmdir fails on a
  // directory that still holds anything, which keeps the parents of remaining files.
  for (auto d = dirs.rbegin(); d != dirs.rend(); ++d) ::rmdir(d->c_str());
  return removed;
}

}  // namespace quolm::devserver
