// Page texts kept on disk while a build runs: the converted content of every page is most of
// what a large site's build holds, and it is needed only when the page itself is rendered and
// when the feeds that list it are written. The file is unnamed (or named and removed at once)
// and goes away with the store.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quolm::site {

class TextStore {
 public:
  // Where one record lies in the file.
  struct Span {
    int64_t offset = 0;
    int64_t size = 0;
  };

  // A store in directory `dir` (which must exist).
  static base::Result<std::shared_ptr<TextStore>> Open(const std::string& dir);
  ~TextStore();
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;

  // Appends a record of texts; safe for concurrent use.
  base::Result<Span> Put(const std::vector<std::string_view>& texts);
  // The texts of a record, as they were put.
  base::Result<std::vector<std::string>> Get(Span span) const;
  int64_t size() const { return end_.load(std::memory_order_relaxed); }

 private:
  explicit TextStore(int fd) : fd_(fd) {}
  int fd_;
  std::atomic<int64_t> end_{0};
};

}  // namespace quolm::site
