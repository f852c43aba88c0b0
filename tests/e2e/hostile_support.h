// Shared pieces of the hostile-input end-to-end tests: the binary run inside a time and memory
// bound (so a hang or a runaway allocation ends the run instead of the machine), a small
// website to attack, and a snapshot of everything outside it to prove nothing there changed.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"

namespace quolm::hostile {

namespace fs = std::filesystem;
using testing::ProcessOptions;
using testing::ProcessResult;

// Generous bounds: a correct run needs a fraction of either (a few seconds of CPU at most, but
// on a loaded machine a minute or more of wall time). 124 (timeout) or death by a signal means
// the bound stopped the run.
inline constexpr int kSeconds = 240;
inline constexpr long kMemoryKiB = 6L * 1024 * 1024;

// The environment of every run: none of the shell's variables, and no template variables.
inline ProcessOptions Clean(const std::string& cwd = "") {
  ProcessOptions o;
  for (const char* v : {"QUOLM_CONFIG", "QUOLM_CONTENT_DIR", "QUOLM_DATA_DIR", "QUOLM_STATIC_DIR",
                        "QUOLM_THEME", "QUOLM_ENVIRONMENT", "QUOLM_PROVIDERS", "QUOLM_DATA",
                        "QUOLM_BUILD_ID", "QUOLM_REFRESH", "QUOLM_HOST", "QUOLM_PORT"}) {
    o.env[v] = std::nullopt;
  }
  o.cwd = cwd;
  o.timeout_seconds = kSeconds + 30;
  return o;
}

// Runs quolmctl under `ulimit -v` (`memory_kib` of address space) and `timeout`.
inline ProcessResult RunBounded(const std::vector<std::string>& args, const ProcessOptions& options,
                                long memory_kib = kMemoryKiB) {
  std::vector<std::string> argv{"-c",
                                "ulimit -v " + std::to_string(memory_kib) + "; exec timeout -k 5 " +
                                    std::to_string(kSeconds) + " \"$0\" \"$@\"",
                                QUOLM_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::RunProcess("/bin/bash", argv, options);
}

inline void Write(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A fresh copy of the minimal fixture website in `<dir>/site`, beside `<dir>/outside` which
// holds a file the tests watch. Returns the site directory.
inline std::string MakeSite(const testing::TempDir& dir) {
  const std::string site = dir.Join("site");
  fs::create_directories(site);
  fs::copy(std::string(QUOLM_TEST_FIXTURES) + "/sites/minimal", site, fs::copy_options::recursive);
  Write(dir.Join("outside/secret.txt"), "secret: do not publish\n");
  return site;
}

// Every file below `dir` except those below `dir/site`, with symbolic links listed by target:
// what the run must leave alone.
inline std::map<std::string, std::string> Outside(const testing::TempDir& dir) {
  std::map<std::string, std::string> out;
  for (const auto& [rel, content] : testing::ReadTree(dir.path())) {
    if (rel.rfind("site/", 0) != 0) out[rel] = content;
  }
  return out;
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace quolm::hostile
