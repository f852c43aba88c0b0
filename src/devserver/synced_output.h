// An output stream that several threads may write to at once: each write reaches the
// destination whole and is flushed at once, so request log lines and build progress from
// different threads never interleave and appear while the server runs.
#pragma once

#include <mutex>
#include <ostream>
#include <streambuf>
#include <string_view>

namespace quolm::devserver {

class SyncedBuf : public std::streambuf {
 public:
  explicit SyncedBuf(std::ostream& dest) : dest_(dest) {}
  // One whole message, however many threads are writing.
  void Write(std::string_view text) {
    xsputn(text.data(), static_cast<std::streamsize>(text.size()));
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mu_);
    dest_.write(s, n);
    dest_.flush();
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
};

}  // namespace quolm::devserver
