/*
 * Runs child processes for tests and handles the files they work on. RunProcess builds the
 * environment and argument arrays, forks, feeds standard input while draining both outputs, then
 * reaps the child and turns its status into an exit code. RunQuolmctl goes through it after
 * CleanEnvironment has marked the developer's own settings for removal. Setup errors are thrown,
 * while a child that fails is reported through its exit code.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace quolm::testing {

namespace {

// Merges the overrides into a copy of the current environment. An override of nullopt removes the
// variable, while an empty string keeps it as "NAME=". Splitting at the first '=' leaves later
// ones in the value: "K=a=b" gives K the value "a=b".
std::vector<std::string> BuildEnvironment(
    const std::map<std::string, std::optional<std::string>>& overrides) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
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

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC closes the pipe ends in the child at exec, while the copies made by dup2 stay open.
  // Without it the child would hold the write end of its own standard input and never see the end
  // of it.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> env_strings = BuildEnvironment(options.env);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    // execve does not search PATH, so program must be a path; callers that need a search go
    // through /usr/bin/env. A failed chdir or exec looks like exit code 127.
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent must drop the child's ends, or reading the outputs would never reach end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // A child may exit without reading its input. The write then fails with EPIPE, handled below,
  // instead of killing the test process. The setting stays in force for the whole process.
  signal(SIGPIPE, SIG_IGN);

  ProcessResult result;
  size_t written = 0;
  int in_fd = in_pipe[1];
  // With no input, closing at once gives the child end of file instead of a wait.
  if (options.stdin_text.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  bool out_open = true, err_open = true;
  char buf[65536];
  // Input and both outputs are served in one loop, because a child blocked on a full output pipe
  // would stop reading its input. The loop ends when both outputs close, not when the child exits,
  // so a descendant that keeps one open holds it until the deadline.
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out_pipe[0], POLLIN, 0});
    if (err_open) fds.push_back({err_pipe[0], POLLIN, 0});
    if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
    int remaining = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         deadline - std::chrono::steady_clock::now())
                                         .count());
    if (remaining <= 0) {
      // The child then counts as ended by signal 9, so a timeout comes back as exit code 128 + 9 =
      // 137, with the output read so far.
      kill(pid, SIGKILL);
      break;
    }
    int n = poll(fds.data(), fds.size(), remaining);
    if (n < 0 && errno == EINTR) continue;
    for (const auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == in_fd) {
        ssize_t w =
            write(in_fd, options.stdin_text.data() + written, options.stdin_text.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == options.stdin_text.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t r = read(p.fd, buf, sizeof buf);
      if (r <= 0) {
        if (p.fd == out_pipe[0]) out_open = false;
        if (p.fd == err_pipe[0]) err_open = false;
        continue;
      }
      (p.fd == out_pipe[0] ? result.out : result.err).append(buf, static_cast<size_t>(r));
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  struct rusage usage {};
  // wait4 reaps the child like waitpid but also reports its resource usage, which holds the peak
  // memory.
  wait4(pid, &status, 0, &usage);
  result.peak_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_code = 128 + WTERMSIG(status);
  }
  return result;
}

std::map<std::string, std::optional<std::string>> CleanEnvironment(
    const std::map<std::string, std::optional<std::string>>& extra) {
  std::map<std::string, std::optional<std::string>> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    if (kv.rfind("QUOLM_", 0) == 0) env[std::string(kv.substr(0, kv.find('=')))] = std::nullopt;
  }
  // Applied last, so a QUOLM_ variable given in extra survives the removal above.
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

ProcessResult RunQuolmctl(const std::vector<std::string>& args, const ProcessOptions& options) {
  ProcessOptions clean = options;
  clean.env = CleanEnvironment(options.env);
  return RunProcess(QUOLM_BINARY, args, clean);
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quolm-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so tmpl holds the real name afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& rel, const std::string& content) const {
  std::filesystem::path p = std::filesystem::path(path_) / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << content;
}

std::string ReadFileOrDie(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // Throws so that a missing file is not mistaken for an empty one.
  if (!f) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::map<std::string, std::string> ReadTree(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  // Directories themselves leave no entry, so trees that differ just in empty directories compare
  // equal.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      files[fs::relative(e.path(), root).generic_string()] = ReadFileOrDie(e.path().string());
    }
  }
  return files;
}

}  // namespace quolm::testing
