/*
 * Turns a URL into attribute text in one pass over its bytes, appending to whatever the caller's
 * string already holds. Each byte is copied, written as an HTML entity or percent-encoded.
 */
#include "markdown/url_escape.h"

namespace quolm::markdown {

namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsUrlSafe(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '!':
    case '*':
    case '(':
    case ')':
    case ';':
    case ':':
    case '@':
    case '=':
    case '+':
    case '$':
    case ',':
    case '/':
    case '?':
    case '#':
    case '[':
    case ']':
      return true;
    default:
      return false;
  }
}

}  // namespace

void AppendEscapedUrl(std::string& out, std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < url.size(); ++i) {
    unsigned char c = url[i];
    // A percent sign stays only when two hex digits follow: "%2F" is kept, while "%2" at the end
    // becomes "%252".
    if (IsUrlSafe(c) ||
        (c == '%' && i + 2 < url.size() && IsHex(url[i + 1]) && IsHex(url[i + 2]))) {
      out += static_cast<char>(c);
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '\'') {
      out += "&#x27;";
    } else {
      out += '%';
      // High half first: a space, 0x20, gives "%20", and a two-byte UTF-8 character gives two
      // escapes.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

}  // namespace quolm::markdown
