// Change events for the development server: the kernel reports writes, creations, removals
// and renames in the directories a watch rule counts, so a rebuild can start right after a
// save instead of at the next scan. Only a signal to scan: what changed is the scan's answer.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "devserver/watcher.h"

namespace quolm::devserver {

class DirectoryEvents {
 public:
  // Null when the system offers no change events (then only the scans see changes).
  static std::unique_ptr<DirectoryEvents> Open();
  ~DirectoryEvents();
  DirectoryEvents(const DirectoryEvents&) = delete;
  DirectoryEvents& operator=(const DirectoryEvents&) = delete;

  // Watches every directory `rule` walks and stops watching the others. Directories made
  // later are watched as their creation is reported. When the system's limit on watches is
  // reached, the directories left over are seen by the scans alone.
  void Watch(const WatchRule& rule);
  // Also reports the removal or renaming of the directory `path` itself (not of what it holds).
  void WatchRemoval(const std::string& path);

  // Waits for a burst of events to settle: returns true once `quiet` has passed without a new
  // event, or `longest` since the burst's first event (a file written on and on must not hold
  // the rebuild back for ever); false after Stop, or when events can no longer be read.
  // Editors save in several steps (write a temporary file and rename it over the old one;
  // or truncate and write): one burst is one change. A lost burst (the kernel's queue
  // overflowed) counts as a change, and every directory is watched again.
  bool WaitForChange(std::chrono::milliseconds quiet, std::chrono::milliseconds longest);
  // Ends a wait, now or when it next starts. Safe from any thread.
  void Stop();

  // Where the events since the last call happened: directories in which files changed,
  // directories made or removed (with all they hold), or anywhere (`all`: events were lost,
  // or the root itself went away). Safe from any thread.
  struct Dirty {
    bool all = false;
    std::set<std::string> dirs;
    std::set<std::string> trees;
  };
  Dirty TakeDirty();

 private:
  DirectoryEvents(int inotify_fd, int stop_fd) : inotify_fd_(inotify_fd), stop_fd_(stop_fd) {}
  // Reads the queued events; true when one of them may change what a scan sees.
  bool ReadEvents();
  // Watches `rel` and the directories below it that the rule walks. Needs mu_.
  void WatchTree(const std::string& rel);
  // Watches the directory `rel` alone. Needs mu_.
  void AddWatch(const std::string& rel);
  void Unwatch(int wd);

  const int inotify_fd_;
  const int stop_fd_;
  std::mutex mu_;
  WatchRule rule_;
  std::unordered_map<int, std::string> dirs_;  // watch descriptor: relative directory path
  std::unordered_map<std::string, int> watches_;
  int removal_wd_ = -1;
  bool full_ = false;  // a watch was refused for lack of room
  Dirty dirty_;
};

}  // namespace quolm::devserver
