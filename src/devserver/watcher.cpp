#include "devserver/watcher.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "base/path.h"
#include "templates/files/files.h"

namespace quolm::devserver {

Watcher::Watcher(std::string root, std::string builds_dir)
    : root_(std::move(root)), builds_dir_(std::move(builds_dir)) {
  for (char& c : builds_dir_) {
    if (c == '\\') c = '/';
  }
}

base::Result<int> Watcher::Scan(std::ostream& out) {
  auto listed = templates::files::List(root_, true);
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
