// Text conventions shared by every message and output format: %q quoting, the default text
// form of numbers (%v), padding (%-*s, %8v), and strict integer parsing.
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

}  // namespace quolm::base
