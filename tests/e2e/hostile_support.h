// Shared pieces of the hostile-input end-to-end tests: the binary run inside a time and memory
// bound (so a hang or a runaway allocation ends the run instead of the machine), a small
// website to attack, and a snapshot of everything outside it to prove nothing there changed.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

// AddressSanitizer and ThreadSanitizer reserve terabytes of address space for their shadow
// memory at start-up, so a program built with them cannot start under an address-space limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// Runs quolmctl under `timeout` and a memory bound of `memory_kib`, and expects its peak
// resident size to stay within that bound. The bound is `ulimit -v` (address space), or, in a
// sanitizer build, the sanitizer's own limit on the resident size, which ends the run when
// it is passed.
inline ProcessResult RunBounded(const std::vector<std::string>& args, const ProcessOptions& options,
                                long memory_kib = kMemoryKiB) {
  const std::string run = "exec timeout -k 5 " + std::to_string(kSeconds) + " \"$0\" \"$@\"";
  std::vector<std::string> argv{
      "-c", kSanitized ? run : "ulimit -v " + std::to_string(memory_kib) + "; " + run,
      QUOLM_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions bounded = options;
  if (kSanitized) {
    const std::string limit = "hard_rss_limit_mb=" + std::to_string(memory_kib / 1024);
    for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
      const char* given = std::getenv(name);
      bounded.env[name] =
          given != nullptr && *given != '\0' ? std::string(given) + ":" + limit : limit;
    }
  }
  ProcessResult r = testing::RunProcess("/bin/bash", argv, bounded);
  EXPECT_LE(r.peak_rss_kib, memory_kib) << "KiB resident at peak";
  return r;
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
