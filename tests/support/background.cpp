/*
 * Forks and executes a program with its standard output and error joined in one pipe, which a
 * reader thread drains into a buffer guarded by a mutex. Output and WaitForOutput look only at
 * that buffer; a condition variable wakes waiters after each chunk and at end of stream. Wait and
 * the destructor reap the child, and exited_ keeps it from being reaped twice.
 */
#include "support/background.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <stdexcept>

extern char** environ;

namespace quolm::testing {

namespace {

std::vector<std::string> Environment(
    const std::map<std::string, std::optional<std::string>>& overrides) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // An override without a value removes the variable, while an empty string keeps it, passed on as
  // "NAME=".
  for (const auto& [k, v] : overrides) {
    if (v) {
      env[k] = *v;
    } else {
      env.erase(k);
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const ProcessOptions& options) {
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The environment and arguments are built before the fork, because the child of a multithreaded
  // process may only make async-signal-safe calls until execve, and allocating is not one. The
  // pointer arrays point into these strings, which must stay unchanged until then.
  std::vector<std::string> env_strings = Environment(options.env);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    // dup2 clears close-on-exec on the copies, so descriptors 0 to 2 survive execve while the
    // pipe's own ends close.
    dup2(devnull, 0);
    dup2(out_pipe[1], 1);
    dup2(out_pipe[1], 2);
    // The test may block these signals in its own threads; the child starts clean.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held a write end, the reader would never see end of file.
  close(out_pipe[1]);
  out_fd_ = out_pipe[0];
  reader_ = std::thread([this] {
    char buf[65536];
    for (;;) {
      ssize_t n = read(out_fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // Locked only after read returns, so a silent program does not hold up Output.
      std::lock_guard lock(mu_);
      if (n <= 0) {
        eof_ = true;
        cv_.notify_all();
        return;
      }
      output_.append(buf, static_cast<size_t>(n));
      cv_.notify_all();
    }
  });
}

BackgroundProcess::~BackgroundProcess() {
  if (!exited_) {
    // The child must be dead before the join, since its open pipe end keeps the reader in read;
    // out_fd_ is closed last because the reader uses it.
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (reader_.joinable()) reader_.join();
  close(out_fd_);
}

std::string BackgroundProcess::Output() const {
  std::lock_guard lock(mu_);
  return output_;
}

bool BackgroundProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                                      size_t from) const {
  std::unique_lock lock(mu_);
  // End of stream also ends the wait, so the text is looked for once more to tell the two apart.
  return cv_.wait_for(
             lock, timeout,
             [&] {
               return (output_.size() > from && output_.find(text, from) != std::string::npos) ||
                      eof_;
             }) &&
         output_.size() > from && output_.find(text, from) != std::string::npos;
}

void BackgroundProcess::Signal(int sig) const { kill(pid_, sig); }

int BackgroundProcess::Wait(std::chrono::milliseconds timeout) {
  if (exited_) return exit_code_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      // A child killed by SIGKILL (9) gives 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Joining here means the output is complete once Wait has returned a code.
      if (reader_.joinable()) reader_.join();
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    usleep(10000);
  }
}

std::unique_ptr<BackgroundProcess> StartQuolmctl(const std::vector<std::string>& args,
                                                 const ProcessOptions& options) {
  ProcessOptions clean = options;
  clean.env = CleanEnvironment(options.env);
  return std::make_unique<BackgroundProcess>(QUOLM_BINARY, args, clean);
}

int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then reads its choice back.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("no free loopback port");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace quolm::testing
