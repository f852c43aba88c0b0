// Warnings that repeat, such as one about a layout that every page uses: each distinct one is
// written to the build log once (through site::Warn, which the log counts for its summary).
#pragma once

#include <cstddef>
#include <mutex>
#include <ostream>
#include <set>
#include <string>

namespace quolm::site {

class Warnings {
 public:
  // Writes "warning: FILE:LINE: WHAT" to `log` unless the same warning was written before.
  // Safe to call from parallel tasks.
  void Add(std::ostream& log, const std::string& file, size_t line, const std::string& what);
  // Forgets what was written: each execution of a build reports its own warnings.
  void Reset();

 private:
  std::mutex mu_;
  std::set<std::string> seen_;
};

}  // namespace quolm::site
