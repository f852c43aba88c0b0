/*
 * Converts between UTF-8 bytes, code points, quoted text, numbers and hexadecimal escapes. Most of
 * it rests on DecodeRune, which answers -1 with a length of 1 where no valid sequence starts;
 * loops that scan forward therefore always advance, and each decides for itself whether a bad byte
 * is counted, escaped, copied or refused. AppendRune goes the other way and replaces what is not a
 * valid code point with U+FFFD. Nothing here keeps state between calls: results are returned or
 * appended to the caller's string.
 */
#include "base/text.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace quolm::base {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Printable means letters, marks, numbers, punctuation, symbols and the ASCII space, so quoted
// texts keep readable characters and escape the rest as the messages users already know.
bool IsPrintRune(int32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7f;
  switch (u_charType(r)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

void AppendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kLowerHex[b >> 4];
  out += kLowerHex[b & 0xF];
}

// Lays out shortest digits (from to_chars' scientific form) in the default text form: plain
// decimal when the decimal exponent is in [-4, 6), else d.ddde±XX.
void AppendShortest(std::string& out, const char* begin, const char* end) {
  // The input must contain an 'e', as finite values in scientific form do. Sign, digits and
  // exponent are taken apart, then the point is placed anew: 1234.5 arrives as "1.2345e+03",
  // giving digits "12345" and exponent 3.
  std::string_view sci(begin, end - begin);
  bool negative = false;
  if (!sci.empty() && sci[0] == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  size_t e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars accepts a leading minus but not a plus, and would leave the exponent at 0 for
  // "+03".
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  if (negative) out += '-';
  if (exponent < -4 || exponent >= 6) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    int abs_exp = exponent < 0 ? -exponent : exponent;
    // The exponent has at least two digits: 1000000 becomes "1e+06" and 0.00001 becomes "1e-05".
    if (abs_exp < 10) out += '0';
    out += std::to_string(abs_exp);
    return;
  }
  if (exponent < 0) {
    out += "0.";
    // The exponent counts the first digit's place after the point, so one zero fewer is needed:
    // 0.00123 has exponent -3 and gets two zeros before "123".
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
  size_t int_len = static_cast<size_t>(exponent) + 1;
  // Digits that end before the units place are filled with zeros: 1200 has digits "12" and int_len
  // 4, so two zeros follow and no point is written.
  if (digits.size() <= int_len) {
    out += digits;
    out.append(int_len - digits.size(), '0');
  } else {
    out.append(digits, 0, int_len);
    out += '.';
    out.append(digits, int_len, std::string::npos);
  }
}

// A template so that float keeps its own shortest digits: 0.1f gives "0.1", while widened to
// double it would give "0.10000000149011612".
template <typename F>
void AppendFloatValue(std::string& out, F value) {
  // NaN and the infinities have no exponent part for AppendShortest to find, so they must be
  // handled before it is called.
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
  // the conversion fits and `ec` needs no check.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific);
  AppendShortest(out, buf, end);
}

std::string Pad(std::string_view text, size_t width, bool left) {
  // The width is in code points, not bytes, so accented text lines up with ASCII. Text already at
  // or over the width is returned whole, never cut.
  size_t count = CodePointCount(text);
  std::string out;
  size_t fill = count < width ? width - count : 0;
  out.reserve(text.size() + fill);
  if (left) out.append(fill, ' ');
  out.append(text);
  if (!left) out.append(fill, ' ');
  return out;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  size_t pos = 0;
  while (pos < text.size()) {
    // Most texts are plain ASCII: copy runs that need no escaping in one go.
    size_t run = pos;
    while (run < text.size()) {
      unsigned char b = static_cast<unsigned char>(text[run]);
      if (b < 0x20 || b >= 0x7f || b == '"' || b == '\\') break;
      ++run;
    }
    if (run > pos) {
      out.append(text, pos, run - pos);
      pos = run;
      if (pos == text.size()) break;
    }
    // The run stopped at this byte, so it is a control character, DEL, a quote, a backslash or the
    // start of something outside ASCII.
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      ++pos;
      switch (c) {
        case '"':
          out += "\\\"";
          continue;
        case '\\':
          out += "\\\\";
          continue;
        case '\a':
          out += "\\a";
          continue;
        case '\b':
          out += "\\b";
          continue;
        case '\f':
          out += "\\f";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\t':
          out += "\\t";
          continue;
        case '\v':
          out += "\\v";
          continue;
        default:
          break;
      }
      // Controls without a short escape take the two-digit form, for example \x01 or \x7f.
      if (c < 0x20 || c == 0x7f) {
        AppendHexByte(out, c);
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    size_t len = 0;
    int32_t r = DecodeRune(text, pos, len);
    // Just the one bad byte is escaped, as len is 1 here; decoding resumes at the next byte, so
    // valid text after it stays readable.
    if (r < 0) {
      AppendHexByte(out, c);
    } else if (IsPrintRune(r)) {
      out.append(text, pos, len);
    } else if (r < 0x10000) {
      out += "\\u";
      for (int s = 12; s >= 0; s -= 4) out += kLowerHex[(r >> s) & 0xF];
    } else {
      out += "\\U";
      for (int s = 28; s >= 0; s -= 4) out += kLowerHex[(r >> s) & 0xF];
    }
    pos += len;
  }
  out += '"';
}

std::string Quote(std::string_view text) {
  std::string out;
  AppendQuoted(out, text);
  return out;
}

std::string QuoteChar(char c) {
  // Reuses the string escapes and swaps the outer quotes: a newline gives '\n', and a byte from
  // 0x80 up, never valid UTF-8 alone, gives a form like '\xe9'.
  std::string quoted = Quote(std::string_view(&c, 1));
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

void AppendFloat(std::string& out, double value) { AppendFloatValue(out, value); }

std::string FormatFloat(double value) {
  std::string out;
  AppendFloatValue(out, value);
  return out;
}

std::string FormatFloat32(float value) {
  std::string out;
  AppendFloatValue(out, value);
  return out;
}

std::string PadRight(std::string_view text, size_t width) { return Pad(text, width, false); }

std::string PadLeft(std::string_view text, size_t width) { return Pad(text, width, true); }

size_t CodePointCount(std::string_view text) {
  // An invalid byte counts as one code point, matching the single step DecodeRune takes over it.
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
    } else {
      size_t len = 0;
      DecodeRune(text, pos, len);
      pos += len;
    }
    ++count;
  }
  return count;
}

std::optional<int64_t> ParseInt(std::string_view text) {
  // The whole text must be one optional sign followed by decimal digits; spaces, a lone sign and
  // empty text give nothing.
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number so that the most negative int64 parses too.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. The division rounds toward
    // zero: after 922337203685477580 a final digit 8 still passes and reaches the minimum, while 9
    // gives the limit -922337203685477579 and is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so 9223372036854775808 parses with a minus sign but
    // not without one.
    if (value == kMin) return std::nullopt;
    return -value;
  }
  return value;
}

int32_t DecodeRune(std::string_view text, size_t pos, size_t& len) {
  // Stays 1 on each failure path, including a `pos` at or past the end, so callers must check the
  // end themselves.
  len = 1;
  if (pos >= text.size()) return -1;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  size_t avail = text.size() - pos;
  unsigned char c0 = s[0];
  if (c0 < 0x80) return c0;
  // Checks the bound before reading, and callers test the bytes in order, so a sequence cut off by
  // the end of the text is refused without reading past it.
  auto cont = [&](size_t i) { return i < avail && (s[i] & 0xC0) == 0x80; };
  // Leads C0 and C1 are left out because they could encode nothing but overlong ASCII. As an
  // example, C3 A9 gives (3 << 6) | 0x29, which is U+00E9.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (!cont(1)) return -1;
    len = 2;
    return ((c0 & 0x1F) << 6) | (s[1] & 0x3F);
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return -1;
    // Reject overlong forms and UTF-16 surrogates.
    if (c0 == 0xE0 && s[1] < 0xA0) return -1;
    if (c0 == 0xED && s[1] > 0x9F) return -1;
    len = 3;
    return ((c0 & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return -1;
    // F0 followed by less than 90 would be overlong, and F4 followed by more than 8F would pass
    // U+10FFFF.
    if (c0 == 0xF0 && s[1] < 0x90) return -1;
    if (c0 == 0xF4 && s[1] > 0x8F) return -1;
    len = 4;
    return ((c0 & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
  }
  return -1;
}

void AppendRune(std::string& out, int32_t rune) {
  // Replacing surrogates and out-of-range values first means that the bytes appended below are
  // valid UTF-8 whatever the caller passes.
  if (rune < 0 || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = 0xFFFD;
  auto r = static_cast<uint32_t>(rune);
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    // U+20AC, for example, splits into 2, 02 and 2C and is written as E2 82 AC.
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool IsValidUtf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    size_t len = 0;
    if (DecodeRune(text, pos, len) < 0) return false;
    pos += len;
  }
  return true;
}

std::string AsciiLowerCase(std::string_view text) {
  std::string out(text);
  // Bytes of multi-byte sequences lie outside A to Z, so they pass unchanged and the length stays
  // the same.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string LowerCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t len = 0;
    int32_t rune = DecodeRune(text, i, len);
    if (rune < 0) {
      // Copied as it is, since AppendRune would turn the -1 into U+FFFD and lose the original
      // byte.
      out.append(text.substr(i, len));
    } else {
      // Maps one code point to one, without regard to locale or context. The byte length can
      // change: U+0130 takes two bytes and becomes "i".
      AppendRune(out, u_tolower(rune));
    }
    i += len;
  }
  return out;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

// The code unit of four hexadecimal digits at `text[pos]`, or nothing.
std::optional<uint32_t> HexUnit(std::string_view text, size_t pos) {
  // The first test keeps the unsigned subtraction from wrapping when `pos` lies beyond the end.
  if (pos > text.size() || text.size() - pos < 4) return std::nullopt;
  uint32_t unit = 0;
  for (size_t k = pos; k < pos + 4; ++k) {
    int digit = HexDigitValue(text[k]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<uint32_t>(digit);
  }
  return unit;
}

}  // namespace

size_t AppendUnicodeEscape(std::string_view text, size_t pos, std::string& out) {
  std::optional<uint32_t> unit = HexUnit(text, pos);
  if (!unit) return 0;
  // HexUnit has shown that four characters exist at `pos`, so this substr cannot throw. If no low
  // surrogate follows, the second escape is not consumed and remains for the caller.
  if (IsHighSurrogate(*unit) && text.substr(pos + 4, 2) == "\\u") {
    std::optional<uint32_t> low = HexUnit(text, pos + 6);
    if (low && IsLowSurrogate(*low)) {
      AppendRune(out, static_cast<int32_t>(CombineSurrogates(*unit, *low)));
      return 10;
    }
  }
  // AppendRune writes U+FFFD for a surrogate on its own.
  AppendRune(out, static_cast<int32_t>(*unit));
  return 4;
}

int32_t DecodeRuneBefore(std::string_view text, size_t end, size_t& len) {
  // `end` must be at least 1, or this wraps around. The loop then steps back over at most three
  // continuation bytes to a possible lead byte.
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  int32_t r = DecodeRune(text, start, len);
  // The sequence found must end exactly at `end`. In "a" followed by a stray 80, the walk reaches
  // "a", whose length 1 stops short of `end`, so the stray byte is reported as invalid by itself.
  if (r < 0 || start + len != end) {
    len = 1;
    return -1;
  }
  return r;
}

}  // namespace quolm::base
