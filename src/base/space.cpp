/*
 * Trims white space from either end of UTF-8 text by decoding one code point at a time and testing
 * it with IsSpaceRune. A byte that does not decode ends the trim and stays in the result, which is
 * a view into the caller's text.
 */
#include "base/space.h"

#include <unicode/uchar.h>

#include "base/text.h"

namespace quolm::base {

bool IsSpaceRune(int32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
      return true;
    default:
      break;
  }
  // The switch has settled everything below 0x100, and a negative value ends here too, so
  // u_charType is asked about larger code points alone.
  if (r < 0x100) return false;
  return u_charType(r) == U_SPACE_SEPARATOR || r == 0x2028 || r == 0x2029;
}

std::string_view TrimLeftSpace(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t len = 0;
    int32_t r = DecodeRune(text, i, len);
    if (r < 0 || !IsSpaceRune(r)) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view TrimRightSpace(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t len = 0;
    int32_t r = DecodeRuneBefore(text, end, len);
    if (r < 0 || !IsSpaceRune(r)) break;
    end -= len;
  }
  return text.substr(0, end);
}

std::string_view TrimSpace(std::string_view text) { return TrimRightSpace(TrimLeftSpace(text)); }

}  // namespace quolm::base
