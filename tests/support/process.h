// Runs a program as a child process for end-to-end tests: arguments, extra environment,
// working directory and standard input in; exit code, standard output and error out.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quolm::testing {

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
  // The largest resident set of the child or of any descendant it waited for, in KiB.
  long peak_rss_kib = 0;
};

struct ProcessOptions {
  // Variables to set (or, with std::nullopt, to remove) on top of the test's environment.
  std::map<std::string, std::optional<std::string>> env;
  std::string cwd;
  std::string stdin_text;
  int timeout_seconds = 120;
};

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// The variable changes of the clean environment: every QUOLM_* variable of the test's
// environment removed, then `extra` applied.
std::map<std::string, std::optional<std::string>> CleanEnvironment(
    const std::map<std::string, std::optional<std::string>>& extra = {});

// Runs the quolmctl binary of this build in the one clean environment of end-to-end runs:
// the test's own environment without any QUOLM_* variable (the settings a developer's shell
// may hold), then `options.env` on top.
ProcessResult RunQuolmctl(const std::vector<std::string>& args, const ProcessOptions& options = {});

// A fresh temporary directory, removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Join(const std::string& rel) const { return path_ + "/" + rel; }
  // Writes a file below the directory, creating parent directories.
  void Write(const std::string& rel, const std::string& content) const;

 private:
  std::string path_;
};

std::string ReadFileOrDie(const std::string& path);
// Every regular file below `root`: slash-separated relative path to content (empty when
// `root` does not exist).
std::map<std::string, std::string> ReadTree(const std::string& root);

}  // namespace quolm::testing
