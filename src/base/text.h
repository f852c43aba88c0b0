// Text conventions shared by every message and output format: %q quoting, the default text
// form of numbers (%v), padding (%-*s, %8v), strict integer parsing, UTF-8 and \u escapes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quolm::base {

// %q: double-quoted with backslash escapes. Printable Unicode is kept; \a \b \f \n \r \t \v
// for those controls; other controls below U+0020 and U+007F as \xNN; each byte of invalid
// UTF-8 as \xNN; other non-printable code points as \uNNNN or \UNNNNNNNN.
std::string Quote(std::string_view text);
void AppendQuoted(std::string& out, std::string_view text);
// One byte as messages show a character: in single quotes with the escapes of Quote ('x',
// '\n', '\x01').
std::string QuoteChar(char c);

// %v of a floating-point number: the shortest digits that read back exactly; plain decimal
// when the decimal exponent is in [-4, 6), else exponent form with a sign and at least two
// exponent digits (1.5, 100000, 1e+06, 1.234567e+06, 1e-05). NaN, +Inf, -Inf.
std::string FormatFloat(double value);
void AppendFloat(std::string& out, double value);
// %v of a 32-bit float: shortest digits that read back as the same float.
std::string FormatFloat32(float value);

// %-*s: pads with spaces on the right to `width` code points; never cuts.
std::string PadRight(std::string_view text, size_t width);
// %*s / %8v: pads with spaces on the left to `width` code points; never cuts.
std::string PadLeft(std::string_view text, size_t width);

// Number of code points of UTF-8 text (each invalid byte counts as one).
size_t CodePointCount(std::string_view text);

// Strict decimal integer with optional sign ("12px" and "" fail, "+2" is 2); fails on overflow.
std::optional<int64_t> ParseInt(std::string_view text);

// Decodes one UTF-8 code point at `text[pos]`. Returns the code point and sets `len` to the
// number of bytes it used; an invalid sequence yields -1 with len 1.
int32_t DecodeRune(std::string_view text, size_t pos, size_t& len);
// Decodes the code point that ends just before `end` (which must be > 0); `len` is set to its
// byte length. A position that does not end a valid sequence yields -1 with len 1.
int32_t DecodeRuneBefore(std::string_view text, size_t end, size_t& len);
// Appends the UTF-8 encoding of `rune` (U+FFFD for invalid code points).
void AppendRune(std::string& out, int32_t rune);
// True when the text is valid UTF-8.
bool IsValidUtf8(std::string_view text);
// Lower case by the simple Unicode mapping of each code point (Été is été); invalid bytes stay
// as they are.
std::string LowerCase(std::string_view text);
// Lower case of the ASCII letters only, as HTML names, host names and header names compare.
std::string AsciiLowerCase(std::string_view text);

// The value of a hexadecimal digit (either case), or -1.
int HexDigitValue(char c);
// UTF-16 surrogates, as \u escapes of string literals write code points above U+FFFF.
inline bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
inline uint32_t CombineSurrogates(uint32_t high, uint32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}
// Decodes the \u escape whose four hexadecimal digits start at `text[pos]` (just after "\u")
// and appends its UTF-8 form to `out`. A high surrogate directly followed by the \u escape of
// a low surrogate is one code point; any other surrogate becomes U+FFFD. Returns the number
// of bytes read from `pos` (4, or 10 for a pair), or 0, appending nothing, when the four
// digits are not there.
size_t AppendUnicodeEscape(std::string_view text, size_t pos, std::string& out);

}  // namespace quolm::base
