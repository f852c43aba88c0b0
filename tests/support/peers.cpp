/*
 * Starts and stops the processes and sockets that tests talk to on loopback. PeerProcess launches
 * a program and returns without waiting for it to be ready, so callers follow up with WaitForPort.
 * Its destructor ends the program, using Running both to poll for the exit and to reap the child.
 */
#include "support/peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace quolm::testing {

bool WaitForPort(int port, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Each attempt uses a new socket, since one whose connect failed cannot be relied on for
    // another try. The peer sees a successful probe as a connection that closes at once.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::unique_ptr<PeerProcess> PeerProcess::Start(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const std::string& log_path) {
  if (::access(program.c_str(), X_OK) != 0) {
    ADD_FAILURE() << program << " is missing: run scripts/bootstrap --for=test";
    return nullptr;
  }
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return nullptr;
  }
  // Parent and child both set the process group, so it exists whichever runs first and the
  // destructor can signal it. A failed execv shows up later, as an exit with status 127, because
  // Start has already returned by then.
  if (pid == 0) {
    ::setpgid(0, 0);
    int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  return std::unique_ptr<PeerProcess>(new PeerProcess(pid));
}

bool PeerProcess::Running() {
  // Once reaped, the pid may be given to another process, so it must not be waited for again.
  if (reaped_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

PeerProcess::~PeerProcess() {
  if (!Running()) return;
  ::kill(-pid_, SIGTERM);
  // Allows 100 waits of 20 ms, about 2 seconds, for a clean exit before SIGKILL.
  for (int i = 0; i < 100 && Running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (Running()) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

SilentPeer::SilentPeer() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  // The address asks for port 0, so the kernel picks a free one and getsockname tells which.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), size) == 0 && ::listen(fd_, 16) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
    port_ = ntohs(addr.sin_port);
  }
}

SilentPeer::~SilentPeer() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quolm::testing
