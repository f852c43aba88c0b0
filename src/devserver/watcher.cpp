#include "devserver/watcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/path.h"
#include "base/tempfile.h"
#include "templates/files/files.h"

namespace quolm::devserver {

namespace fs = std::filesystem;

Watcher::Watcher(std::string root, std::string builds_dir)
    : root_(std::move(root)), builds_dir_(std::move(builds_dir)) {
  for (char& c : builds_dir_) {
    if (c == '\\') c = '/';
  }
}

base::Result<std::vector<std::string>> Watcher::ListWatched() const {
  // The builds directory holds a copy of the site per build, and a version-control directory
  // can be larger still: neither is walked when it is one path element below the root.
  if (builds_dir_.empty() || builds_dir_.find('/') != std::string::npos) {
    return templates::files::List(root_, true);
  }
  std::error_code ec;
  std::vector<std::string> out;
  std::vector<std::string> dirs;
  for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with(".") || name == builds_dir_ || base::IsTempName(name)) continue;
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) dirs.push_back(std::move(name));
  }
  // The whole listing reports a root that cannot be read in its own words.
  if (ec) return templates::files::List(root_, true);
  auto top = templates::files::List(root_, false);
  if (!top.ok()) return top.error();
  out = std::move(*top);
  for (const std::string& dir : dirs) {
    auto below = templates::files::List(base::JoinPath(root_, dir), true);
    if (!below.ok()) return below.error();
    for (std::string& rel : *below) out.push_back(dir + "/" + rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

base::Result<int> Watcher::Scan(std::ostream& out) {
  auto listed = ListWatched();
  if (!listed.ok()) return listed.error();
  last_changes_.clear();
  only_updates_ = true;
  auto report = [&](const std::string& path, std::string_view what) {
    if (what != "updated") only_updates_ = false;
    std::string line = "file " + path + " " + std::string(what) + "\n";
    if (last_changes_.empty()) line.insert(0, "\n");
    out.rdbuf()->sputn(line.data(), static_cast<std::streamsize>(line.size()));
    last_changes_.push_back(path);
  };
  std::map<std::string, FileStamp> seen;
  for (const auto& rel : *listed) {
    if (rel[0] == '.' || rel == builds_dir_ ||
        (rel.size() > builds_dir_.size() && rel.compare(0, builds_dir_.size(), builds_dir_) == 0 &&
         rel[builds_dir_.size()] == '/')) {
      continue;
    }
    auto path = templates::files::LocalPath(root_, rel);
    if (!path.ok()) return path.error();
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) {
      // Gone since the listing (an editor replacing it): the next scan sees what is there.
      if (errno == ENOENT) continue;
      return base::PathError("stat", *path, errno);
    }
    FileStamp stamp{static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                    static_cast<int64_t>(st.st_size)};
    auto old = watched_.find(*path);
    if (old == watched_.end()) {
      report(*path, "added");
    } else if (!(old->second == stamp)) {
      report(*path, "updated");
    }
    seen.emplace(std::move(*path), stamp);
  }
  for (const auto& [path, stamp] : watched_) {
    if (!seen.contains(path)) report(path, "removed");
  }
  watched_ = std::move(seen);
  return static_cast<int>(last_changes_.size());
}

}  // namespace quolm::devserver
