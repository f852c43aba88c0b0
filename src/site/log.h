// Progress output that stays whole under concurrency: every message is one formatted string
// handed to the stream buffer in one call, and the build's log buffer takes one lock per
// call, so messages from parallel tasks never interleave.
#pragma once

#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/path.h"

namespace quolm::site {

// Writes `message` to `w`'s buffer in one call (never through the stream's shared
// formatting state, which parallel tasks must not touch).
inline void Print(std::ostream& w, std::string_view message) {
  if (auto* buf = w.rdbuf())
    buf->sputn(message.data(), static_cast<std::streamsize>(message.size()));
}

// A name (a file, a tag) inside a message: as it is, or, when it holds a control character
// (a line break would split the message into two log lines; ESC starts terminal sequences), in
// the %q form of base::Quote, which shows it unambiguously on one line.
std::string ShownName(std::string_view name);
// The same in double quotes: "name" as it is, or the %q form.
std::string QuotedName(std::string_view name);

// Prints "warning: FILE:LINE: WHAT" (or "warning: FILE: WHAT" when `line` is 0, for a warning
// about a whole file) as one message; a build log counts them for its summary. Control
// characters in `file` and `what` are printed escaped.
void Warn(std::ostream& w, std::string_view file, int line, std::string_view what);

// The build log: standard output (or the given stream) and optionally a file, one lock per
// write. The file is written as a temporary file in its directory and renamed into place when
// closed (also on destruction), so an existing file or link of that name is replaced, never
// written through.
class LogBuf : public std::streambuf {
 public:
  explicit LogBuf(std::ostream* primary) : primary_(primary) {}
  ~LogBuf() override { CloseFile(); }
  base::Error OpenFile(const std::string& path);
  void CloseFile();

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int_type overflow(int_type ch) override;
  int sync() override;

 private:
  std::mutex mu_;
  std::ostream* primary_;
  std::unique_ptr<base::AtomicFile> file_;
};

class LogStream : public std::ostream {
 public:
  explicit LogStream(std::ostream* primary) : std::ostream(nullptr), buf_(primary) { rdbuf(&buf_); }
  base::Error OpenFile(const std::string& path) { return buf_.OpenFile(path); }
  void CloseFile() { buf_.CloseFile(); }
  // Counts a warning and keeps its text ("FILE:LINE: WHAT"), for callers that show them
  // elsewhere than in the log.
  void AddWarning(std::string text) {
    std::lock_guard lock(warnings_mu_);
    warnings_.push_back(std::move(text));
  }
  int warnings() const {
    std::lock_guard lock(warnings_mu_);
    return static_cast<int>(warnings_.size());
  }
  std::vector<std::string> warning_texts() const {
    std::lock_guard lock(warnings_mu_);
    return warnings_;
  }

 private:
  LogBuf buf_;
  mutable std::mutex warnings_mu_;
  std::vector<std::string> warnings_;
};

// Copies the warning texts of `log` into `into` when it goes out of scope, so that they are
// kept however the work that wrote to the log ends.
class WarningsKeeper {
 public:
  WarningsKeeper(const LogStream& log, std::vector<std::string>& into) : log_(log), into_(into) {}
  WarningsKeeper(const WarningsKeeper&) = delete;
  WarningsKeeper& operator=(const WarningsKeeper&) = delete;
  ~WarningsKeeper() { into_ = log_.warning_texts(); }

 private:
  const LogStream& log_;
  std::vector<std::string>& into_;
};

}  // namespace quolm::site
