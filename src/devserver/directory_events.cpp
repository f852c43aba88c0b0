#include "devserver/directory_events.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "files/files.h"

namespace quolm::devserver {

namespace {

using Clock = std::chrono::steady_clock;

// Reading a file changes nothing a scan compares, so opening and reading are not asked for:
// the build's own reads must not look like edits.
constexpr uint32_t kDirectoryEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                      IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                      IN_MOVE_SELF | IN_ONLYDIR;

std::string Child(const std::string& dir_rel, std::string_view name) {
  return dir_rel.empty() ? std::string(name) : dir_rel + "/" + std::string(name);
}

bool Below(const std::string& path, const std::string& dir) {
  return path == dir ||
         (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/');
}

}  // namespace

std::unique_ptr<DirectoryEvents> DirectoryEvents::Open() {
  int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return nullptr;
  int stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop_fd < 0) {
    ::close(inotify_fd);
    return nullptr;
  }
  return std::unique_ptr<DirectoryEvents>(new DirectoryEvents(inotify_fd, stop_fd));
}

DirectoryEvents::~DirectoryEvents() {
  ::close(inotify_fd_);
  ::close(stop_fd_);
}

void DirectoryEvents::Watch(const WatchRule& rule) {
  std::lock_guard lock(mu_);
  rule_ = rule;
  full_ = false;
  std::vector<std::string> dirs;
  // An unreadable root keeps its watches; the scan reports the error.
  if (WalkWatched(rule_, "", &dirs)) return;
  std::unordered_set<std::string> wanted(dirs.begin(), dirs.end());
  std::vector<int> stale;
  for (const auto& [rel, wd] : watches_) {
    if (!wanted.contains(rel)) stale.push_back(wd);
  }
  for (int wd : stale) Unwatch(wd);
  for (const std::string& rel : dirs) AddWatch(rel);
}

void DirectoryEvents::WatchRemoval(const std::string& path) {
  int wd =
      ::inotify_add_watch(inotify_fd_, path.c_str(), IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
  std::lock_guard lock(mu_);
  // The same directory as one walked (a builds directory the rule does not leave out) is
  // already reported; its watch must keep its wider set of events.
  if (wd < 0 || dirs_.contains(wd)) return;
  removal_wd_ = wd;
}

void DirectoryEvents::WatchTree(const std::string& rel) {
  std::vector<std::string> dirs;
  if (WalkWatched(rule_, rel, &dirs)) return;
  for (const std::string& dir : dirs) AddWatch(dir);
}

void DirectoryEvents::AddWatch(const std::string& rel) {
  if (full_) return;
  auto root = files::AbsPath(rule_.root);
  if (!root.ok()) return;
  std::string abs = rel.empty() ? *root : (root->ends_with('/') ? *root : *root + "/") + rel;
  // Below the root a link is never followed: the walk does not follow it either.
  uint32_t mask = kDirectoryEvents | (rel.empty() ? 0 : IN_DONT_FOLLOW);
  int wd = ::inotify_add_watch(inotify_fd_, abs.c_str(), mask);
  if (wd < 0) {
    // Out of watches: the directories left are seen by the scans alone.
    if (errno == ENOSPC) full_ = true;
    return;
  }
  if (wd == removal_wd_) removal_wd_ = -1;
  // A directory renamed within the tree keeps its watch under its new path.
  if (auto old = dirs_.find(wd); old != dirs_.end()) watches_.erase(old->second);
  if (auto old = watches_.find(rel); old != watches_.end() && old->second != wd) {
    dirs_.erase(old->second);
  }
  dirs_[wd] = rel;
  watches_[rel] = wd;
}

void DirectoryEvents::Unwatch(int wd) {
  ::inotify_rm_watch(inotify_fd_, wd);
  if (auto it = dirs_.find(wd); it != dirs_.end()) {
    watches_.erase(it->second);
    dirs_.erase(it);
  }
}

bool DirectoryEvents::ReadEvents() {
  alignas(inotify_event) char buf[64 * 1024];
  bool relevant = false;
  bool lost = false;
  for (;;) {
    ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      p += sizeof(inotify_event) + e->len;
      if (e->mask & IN_Q_OVERFLOW) {
        lost = true;
        dirty_.all = true;
        continue;
      }
      if (e->wd == removal_wd_) {
        if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) relevant = true;
        if (e->mask & IN_IGNORED) removal_wd_ = -1;
        continue;
      }
      auto dir = dirs_.find(e->wd);
      if (dir == dirs_.end()) continue;
      if (e->mask & IN_IGNORED) {
        watches_.erase(dir->second);
        dirs_.erase(dir);
        continue;
      }
      if (e->len == 0) {
        // The watched directory itself: its removal shows in its parent too, except for the
        // root's.
        if ((e->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && dir->second.empty()) {
          relevant = true;
          dirty_.all = true;
        }
        continue;
      }
      const std::string dir_rel = dir->second;
      std::string_view name(e->name);
      std::string rel = Child(dir_rel, name);
      if (e->mask & IN_ISDIR) {
        if (!rule_.Walks(rel)) continue;
        if (e->mask & IN_MOVED_FROM) {
          std::vector<int> gone;
          for (const auto& [path, wd] : watches_) {
            if (Below(path, rel)) gone.push_back(wd);
          }
          for (int wd : gone) Unwatch(wd);
        }
        if (e->mask & (IN_CREATE | IN_MOVED_TO)) WatchTree(rel);
        if (e->mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM)) {
          relevant = true;
          dirty_.trees.insert(rel);
        }
        continue;
      }
      if (rule_.Counts(dir_rel, name)) {
        relevant = true;
        dirty_.dirs.insert(dir_rel);
      }
    }
  }
  if (lost) {
    // Creations of directories may be among the lost events.
    std::lock_guard lock(mu_);
    full_ = false;
    WatchTree("");
  }
  return relevant || lost;
}

bool DirectoryEvents::WaitForChange(std::chrono::milliseconds quiet,
                                    std::chrono::milliseconds longest) {
  std::optional<Clock::time_point> first, last;
  for (;;) {
    int timeout = -1;
    if (last) {
      auto until = std::min(*last + quiet, *first + longest);
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0) return false;
    if (fds[0].revents & POLLIN) {
      if (ReadEvents()) {
        auto now = Clock::now();
        if (!first) first = now;
        last = now;
      }
    } else if (fds[0].revents != 0) {
      return false;
    }
    if (last) {
      auto now = Clock::now();
      if (now >= *last + quiet || now >= *first + longest) return true;
    }
  }
}

DirectoryEvents::Dirty DirectoryEvents::TakeDirty() {
  std::lock_guard lock(mu_);
  Dirty taken = std::move(dirty_);
  dirty_ = Dirty();
  return taken;
}

void DirectoryEvents::Stop() {
  uint64_t one = 1;
  // The counter only grows; a full one still wakes every poll.
  (void)!::write(stop_fd_, &one, sizeof one);
}

}  // namespace quolm::devserver
