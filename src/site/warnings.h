// Warnings of a build: mistakes that do not stop it, written to the build log as
// "warning: FILE:LINE: WHAT" and counted for the line after the summary.
#pragma once

#include <cstddef>
#include <mutex>
#include <ostream>
#include <set>
#include <string>

namespace quolm::site {

class Warnings {
 public:
  // Writes the warning to `log`, once: the same finding again (a layout shared by many pages)
  // is dropped. Safe to call from parallel tasks.
  void Add(std::ostream& log, const std::string& file, size_t line, const std::string& what);
  size_t count() const;
  // "N warnings\n" ("1 warning\n"), or nothing when there are none.
  std::string Summary() const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> seen_;
};

}  // namespace quolm::site
