// Peers that tests start on loopback: a background server process on a free port, stopped
// with its whole process group when the object goes away.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/background.h"

namespace quolm::testing {

// True once something accepts connections on 127.0.0.1:`port`, within `timeout_ms`.
bool WaitForPort(int port, int timeout_ms);

// A program running in the background in a process group of its own, its output appended to
// `log_path`. The destructor sends SIGTERM to the group, then SIGKILL if it does not end.
class PeerProcess {
 public:
  // Fails the current test (and returns null) when the program cannot be started.
  static std::unique_ptr<PeerProcess> Start(const std::string& program,
                                            const std::vector<std::string>& args,
                                            const std::string& log_path);
  ~PeerProcess();
  pid_t pid() const { return pid_; }
  // Whether the process is still running.
  bool Running();

 private:
  explicit PeerProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  bool reaped_ = false;
};

// A peer on loopback that takes connections and never says a word: the kernel completes the
// handshake for a listening socket, and nobody ever accepts or answers. port() is 0 when the
// socket could not be set up.
class SilentPeer {
 public:
  SilentPeer();
  ~SilentPeer();
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace quolm::testing
