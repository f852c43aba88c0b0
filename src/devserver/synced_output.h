// An output stream that several threads may write to at once: each write reaches the
// destination whole and is flushed at once, so request log lines and build progress from
// different threads never interleave and appear while the server runs.
#pragma once

#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace quolm::devserver {

class SyncedBuf : public std::streambuf {
 public:
  explicit SyncedBuf(std::ostream& dest) : dest_(dest) {}
  // One whole message, however many threads are writing.
  void Write(std::string_view text) {
    xsputn(text.data(), static_cast<std::streamsize>(text.size()));
  }
  // Writes `farewell` unless it was the last message, and drops every later write: the
  // process is about to end while other threads may still be writing.
  void CloseWith(std::string_view farewell) {
    std::lock_guard lock(mu_);
    if (last_ != farewell) {
      dest_.write(farewell.data(), static_cast<std::streamsize>(farewell.size()));
      dest_.flush();
    }
    closed_ = true;
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mu_);
    if (closed_) return n;
    dest_.write(s, n);
    dest_.flush();
    last_.assign(s, static_cast<size_t>(n));
    return n;
  }
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    char c = traits_type::to_char_type(ch);
    xsputn(&c, 1);
    return ch;
  }

 private:
  std::mutex mu_;
  std::ostream& dest_;
  std::string last_;
  bool closed_ = false;
};

}  // namespace quolm::devserver
