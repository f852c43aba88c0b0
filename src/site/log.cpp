/*
 * Carries messages to the build log in single calls, with control characters escaped. Warn
 * assembles one string and hands it to Print, whose sputn call reaches LogBuf::xsputn when the
 * stream is a LogStream; there the text goes to the primary stream and the open file under one
 * lock. LogBuf sets up no put area, so single characters arrive through overflow and take the same
 * path.
 */
#include "site/log.h"

#include <cerrno>
#include <cstring>

#include "base/controls.h"
#include "base/path.h"
#include "base/text.h"

namespace quolm::site {

std::string ShownName(std::string_view name) {
  return base::HasControls(name) ? base::Quote(name) : std::string(name);
}

std::string QuotedName(std::string_view name) {
  return base::HasControls(name) ? base::Quote(name) : "\"" + std::string(name) + "\"";
}

void Warn(std::ostream& w, std::string_view file, int line, std::string_view what) {
  // Escaped here because the log buffer lets line breaks and tabs through: one inside a file name
  // would split the warning.
  std::string text = base::EscapeControls(file);
  if (line > 0) text += ":" + std::to_string(line);
  text += ": " + base::EscapeControls(what);
  Print(w, "warning: " + text + "\n");
  if (auto* log = dynamic_cast<LogStream*>(&w)) log->AddWarning(std::move(text));
}

base::Error LogBuf::OpenFile(const std::string& path) {
  auto file = std::make_unique<base::AtomicFile>();
  // Opened before the lock is taken, so a failed open leaves the current log file in place and
  // writers are not held up.
  if (base::Error err = file->Open(path, 0644)) return err;
  std::lock_guard lock(mu_);
  file_ = std::move(file);
  return base::Error();
}

void LogBuf::CloseFile() {
  std::lock_guard lock(mu_);
  // A log that cannot be completed keeps what standard output showed; nothing to report to.
  if (file_) (void)file_->Commit(false);
  // With the pointer cleared, the destructor's call after an explicit close commits nothing twice.
  file_.reset();
}

namespace {

// Line breaks and tabs shape the log; any other control character (ESC starts terminal
// sequences that can retitle the window or write the clipboard) comes from a file name or
// text and is shown escaped.
bool NeedsEscaping(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      return true;
    }
  }
  return false;
}

std::string EscapeKeepingLines(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\n\t", start);
    if (end == std::string_view::npos) end = text.size();
    out += base::EscapeControls(text.substr(start, end - start));
    // Text ending in a line break gets one more round with an empty stretch: for "a\n", `start` is
    // 2, equal to the size, and the loop stops here.
    if (end == text.size()) break;
    out += text[end];
    start = end + 1;
  }
  return out;
}

}  // namespace

std::streamsize LogBuf::xsputn(const char* s, std::streamsize n) {
  std::string escaped;
  if (NeedsEscaping(std::string_view(s, static_cast<size_t>(n)))) {
    escaped = EscapeKeepingLines(std::string_view(s, static_cast<size_t>(n)));
  }
  const char* text = escaped.empty() ? s : escaped.data();
  const auto size = escaped.empty() ? n : static_cast<std::streamsize>(escaped.size());
  std::lock_guard lock(mu_);
  if (primary_ != nullptr) {
    primary_->write(text, size);
    primary_->flush();
  }
  if (file_) (void)file_->Write(std::string_view(text, static_cast<size_t>(size)));
  // The caller's count, not the escaped size, since any other number would look like a partial or
  // wrong write.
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
