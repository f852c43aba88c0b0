// A bound on how long a git network operation may wait for a silent remote. libgit2 sets no
// timeout on its sockets, so a peer that accepts the connection and never answers would hold
// a deployment forever.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace quolm::deployment::git {

// Records that the operation in progress is doing something (a libgit2 callback ran): packing
// objects, for instance, sends nothing for a while without the remote being at fault.
void NoteActivity();

// While it lives, watches the TCP sockets the process opens (sockets that existed before it
// began are never touched). A socket that has neither moved a byte nor seen any NoteActivity
// for `limit` (a connection that is never accepted counts the same) is shut down, which ends
// libgit2's blocked read or connect with an error; TimedOut() then tells the caller why.
class SilenceGuard {
 public:
  explicit SilenceGuard(std::chrono::milliseconds limit);
  ~SilenceGuard();
  SilenceGuard(const SilenceGuard&) = delete;
  SilenceGuard& operator=(const SilenceGuard&) = delete;

  bool TimedOut();

 private:
  using SocketId = std::pair<unsigned long, unsigned long>;  // device, inode
  struct Seen {
    std::chrono::steady_clock::time_point since;  // of the last change of `bytes`
    unsigned long long bytes = 0;
  };
  void Watch();
  void Check(std::chrono::steady_clock::time_point now);

  const std::chrono::milliseconds limit_;
  std::set<SocketId> before_;
  std::map<SocketId, Seen> seen_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool timed_out_ = false;
  std::thread watcher_;
};

}  // namespace quolm::deployment::git
