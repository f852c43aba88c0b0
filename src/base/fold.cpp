/*
 * Compares texts code point by code point without building folded copies, and builds folded keys
 * for lookups. ASCII letters are folded by adding 32, and other bytes go through DecodeRune and
 * ICU's simple folding. EqualFold and FoldKey must fold alike, or equal texts would get different
 * keys.
 */
#include "base/fold.h"

#include <unicode/uchar.h>

#include "base/text.h"

namespace quolm::base {

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    unsigned char ca = static_cast<unsigned char>(a[i]);
    unsigned char cb = static_cast<unsigned char>(b[j]);
    if (ca < 0x80 && cb < 0x80) {
      if (ca != cb) {
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
        if (ca != cb) return false;
      }
      ++i;
      ++j;
      continue;
    }
    // Each side advances by its own length, since equal characters can differ in size: "k" takes
    // one byte, the Kelvin sign three.
    size_t la = 0, lb = 0;
    int32_t ra = DecodeRune(a, i, la);
    int32_t rb = DecodeRune(b, j, lb);
    if (ra < 0 || rb < 0) {
      // Invalid bytes compare as themselves.
      if (a.substr(i, la) != b.substr(j, lb)) return false;
    } else if (ra != rb &&
               u_foldCase(ra, U_FOLD_CASE_DEFAULT) != u_foldCase(rb, U_FOLD_CASE_DEFAULT)) {
      return false;
    }
    i += la;
    j += lb;
  }
  // A text that is only a prefix of the other leaves bytes over there and is unequal.
  return i == a.size() && j == b.size();
}

std::string FoldKey(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len = 0;
    int32_t r = DecodeRune(text, i, len);
    if (r < 0) {
      for (size_t k = 0; k < len; ++k) {
        out += '\xFF';
        out += text[i + k];
      }
    } else {
      AppendRune(out, u_foldCase(r, U_FOLD_CASE_DEFAULT));
    }
    i += len;
  }
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  // ASCII folding keeps the length, so different sizes settle the answer at once.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace quolm::base
