#include "devserver/output_sweep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace quolm::devserver {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDeploymentIgnore = ".deploymentignore";

}  // namespace

OutputSnapshot SnapshotOutput(const std::string& dir) {
  OutputSnapshot snapshot;
  std::error_code ec;
  // Links are not followed: a link in the output is an entry of its own.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    snapshot.emplace(it->path().lexically_relative(dir).generic_string(),
                     FileIdentity{st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 +
                                                 st.st_mtim.tv_nsec});
  }
  return snapshot;
}

int RemoveUnwritten(const std::string& dir, const OutputSnapshot& before) {
  int removed = 0;
  for (const auto& [rel, identity] : SnapshotOutput(dir)) {
    if (rel == kDeploymentIgnore) continue;
    auto old = before.find(rel);
    if (old == before.end() || !(old->second == identity)) continue;
    if (::unlink((dir + "/" + rel).c_str()) == 0) ++removed;
  }
  // Deepest directories first, so a parent empties after its children go.
  std::vector<fs::path> dirs;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) dirs.push_back(it->path());
  }
  for (auto d = dirs.rbegin(); d != dirs.rend(); ++d) ::rmdir(d->c_str());
  return removed;
}

}  // namespace quolm::devserver
