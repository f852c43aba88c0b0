/*
 * Small helpers for end-to-end tests: they locate, read and copy fixtures, write files, search
 * text and look up programs. The fixture functions resolve their paths through FixturePath, below
 * a directory fixed at compile time.
 */
#include "support/e2e.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/process.h"

namespace quolm::testing {

namespace fs = std::filesystem;

std::string FixturePath(const std::string& rel) {
  return std::string(QUOLM_TEST_FIXTURES) + "/" + rel;
}

std::string ReadFixture(const std::string& rel) { return ReadFileOrDie(FixturePath(rel)); }

std::string CopyFixture(const std::string& rel, const std::string& dest) {
  fs::create_directories(dest);
  // Copies the directory's contents into `dest` itself, not into a subdirectory. A file that
  // already exists there makes the copy throw, as no overwrite option is given.
  fs::copy(FixturePath(rel), dest, fs::copy_options::recursive);
  return dest;
}

void WriteFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool EndsWith(std::string_view text, std::string_view tail) {
  // The size check comes first because the unsigned subtraction would wrap around for a longer
  // tail.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

size_t Count(std::string_view text, std::string_view needle) {
  size_t n = 0;
  // Moves on by one byte, not by the needle's length: "aa" is counted twice in "aaa".
  for (size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

std::set<std::string> Keys(const std::map<std::string, std::string>& files) {
  std::set<std::string> keys;
  for (const auto& [k, v] : files) keys.insert(k);
  return keys;
}

void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts,
                   const std::string& where) {
  size_t at = 0;
  for (const std::string& p : parts) {
    size_t found = text.find(p, at);
    // A failed assertion returns from this function only; the calling test carries on.
    ASSERT_NE(found, std::string::npos) << where << ": missing or out of order: " << p << "\n"
                                        << text;
    // Continues after the match, so a part listed twice must occur twice.
    at = found + p.size();
  }
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = dir + "/" + name;
    // Empty PATH entries, which a shell takes as the current directory, are skipped.
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace quolm::testing
