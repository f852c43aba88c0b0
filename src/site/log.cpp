#include "site/log.h"

#include <cerrno>
#include <cstring>

#include "base/path.h"

namespace quolm::site {

base::Error LogBuf::OpenFile(const std::string& path) {
  auto file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
  if (!file->is_open()) return base::PathError("open", path, errno);
  std::lock_guard lock(mu_);
  file_ = std::move(file);
  return base::Error();
}

void LogBuf::CloseFile() {
  std::lock_guard lock(mu_);
  if (file_) file_->close();
  file_.reset();
}

std::streamsize LogBuf::xsputn(const char* s, std::streamsize n) {
  std::lock_guard lock(mu_);
  if (primary_ != nullptr) {
    primary_->write(s, n);
    primary_->flush();
  }
  if (file_) {
    file_->write(s, n);
    file_->flush();
  }
  return n;
}

LogBuf::int_type LogBuf::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  char c = traits_type::to_char_type(ch);
  xsputn(&c, 1);
  return ch;
}

int LogBuf::sync() { return 0; }

}  // namespace quolm::site
