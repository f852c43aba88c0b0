// Progress output that stays whole under concurrency: every message is one formatted string
// handed to the stream buffer in one call, and the build's log buffer takes one lock per
// call, so messages from parallel tasks never interleave.
#pragma once

#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quolm::site {

// Writes `message` to `w`'s buffer in one call (never through the stream's shared
// formatting state, which parallel tasks must not touch).
inline void Print(std::ostream& w, std::string_view message) {
  if (auto* buf = w.rdbuf())
    buf->sputn(message.data(), static_cast<std::streamsize>(message.size()));
}

// The build log: standard output (or the given stream) and optionally a file, one lock per
// write.
class LogBuf : public std::streambuf {
 public:
  explicit LogBuf(std::ostream* primary) : primary_(primary) {}
  base::Error OpenFile(const std::string& path);
  void CloseFile();

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int_type overflow(int_type ch) override;
  int sync() override;

 private:
  std::mutex mu_;
  std::ostream* primary_;
  std::unique_ptr<std::ofstream> file_;
};

class LogStream : public std::ostream {
 public:
  explicit LogStream(std::ostream* primary) : std::ostream(nullptr), buf_(primary) { rdbuf(&buf_); }
  base::Error OpenFile(const std::string& path) { return buf_.OpenFile(path); }
  void CloseFile() { buf_.CloseFile(); }

 private:
  LogBuf buf_;
};

}  // namespace quolm::site
