// A program running in the background for end-to-end tests of long-lived commands (servers):
// its combined output is collected as it comes, tests wait for a text to appear, send
// signals and collect the exit status. The process is killed when the object goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace quolm::testing {

class BackgroundProcess {
 public:
  BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                    const ProcessOptions& options = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Standard output and error so far, interleaved as written.
  std::string Output() const;
  // Waits until the output, from byte `from` on, contains `text`; false on timeout.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                     size_t from = 0) const;
  void Signal(int sig) const;
  // Waits for the exit; the exit code (128 + signal when killed), or -1 on timeout.
  int Wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  bool exited_ = false;
  int exit_code_ = -1;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::string output_;
  bool eof_ = false;
  std::thread reader_;
};

// The quolmctl binary of this build in the background, in the same clean environment as
// RunQuolmctl.
std::unique_ptr<BackgroundProcess> StartQuolmctl(const std::vector<std::string>& args,
                                                 const ProcessOptions& options = {});

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

}  // namespace quolm::testing
