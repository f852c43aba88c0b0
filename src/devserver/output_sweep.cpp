#include "devserver/output_sweep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "templates/files/files.h"

namespace quolm::devserver {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDeploymentIgnore = ".deploymentignore";

}  // namespace

int RemoveUnclaimed(const std::string& dir, const std::set<std::string>& keep) {
  auto abs = templates::files::AbsPath(dir);
  if (!abs.ok()) return 0;
  const fs::path root(*abs);
  int removed = 0;
  std::vector<fs::path> stale;
  std::vector<fs::path> dirs;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      dirs.push_back(it->path());
      continue;
    }
    if (it->path().parent_path() == root && it->path().filename() == kDeploymentIgnore) continue;
    if (!keep.contains(it->path().string())) stale.push_back(it->path());
  }
  for (const auto& path : stale) {
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  // Deepest directories first, so a parent empties after its children go.
  for (auto d = dirs.rbegin(); d != dirs.rend(); ++d) ::rmdir(d->c_str());
  return removed;
}

}  // namespace quolm::devserver
