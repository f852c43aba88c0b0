/*
 * Walks the text once, byte by byte for ASCII and rune by rune above it, copying what may stay and
 * writing the rest as escapes. The yes-or-no check runs that same conversion and compares, so the
 * two cannot disagree.
 */
#include "base/controls.h"

#include <cstdio>

#include "base/text.h"

namespace quolm::base {

namespace {

const char* NamedEscape(unsigned char c) {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      return nullptr;
  }
}

void AppendHex(std::string& out, const char* prefix, int digits, int32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, static_cast<unsigned>(value));
  out += buf;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      if (c >= 0x20 && c != 0x7f) {
        out += static_cast<char>(c);
      } else if (const char* named = NamedEscape(c)) {
        out += named;
      } else {
        AppendHex(out, "\\x", 2, c);
      }
      ++pos;
      continue;
    }
    size_t len = 1;
    const int32_t rune = DecodeRune(text, pos, len);
    if (rune < 0) {
      AppendHex(out, "\\x", 2, c);
    } else if (rune >= 0x80 && rune <= 0x9f) {
      AppendHex(out, "\\u", 4, rune);
    } else {
      out.append(text.substr(pos, len));
    }
    pos += len;
  }
  return out;
}

bool HasControls(std::string_view text) {
  // Plain ASCII returns without building a string. The first other byte settles the answer for the
  // whole text: a tab gives true, a lone valid é false.
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Printable ASCII needs no look; anything else is decided by the escaping itself.
    if (byte < 0x20 || byte >= 0x7f) return EscapeControls(text) != text;
  }
  return false;
}

}  // namespace quolm::base
