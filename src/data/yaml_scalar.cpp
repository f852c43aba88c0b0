/*
 * Decides which type an unquoted YAML scalar has: null, bool, integer, float or, failing those,
 * string. ResolvePlainScalar tries the forms in a fixed order and hands numbers to ParseUnsigned
 * or ParseDouble once IsDigits or IsFloatText has accepted the text. Both the decoder and the
 * encoder's quoting rules call it, so a change here alters what is read and what gets quoted.
 */
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "data/yaml.h"

namespace quolm::data {

namespace {

bool IsDigits(std::string_view text, int base) {
  // An empty run is not a number, which rejects "1e", a lone "-" and the like.
  if (text.empty()) return false;
  for (char c : text) {
    bool ok = base == 8    ? (c >= '0' && c <= '7')
              : base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                           : (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsFloatText(std::string_view text) {
  size_t pos = 0;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
  size_t int_digits = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos, ++int_digits;
  size_t frac_digits = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos, ++frac_digits;
  }
  // ".5" and "1." pass; "." alone does not.
  if (int_digits == 0 && frac_digits == 0) return false;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
    if (!IsDigits(text.substr(pos), 10)) return false;
    pos = text.size();
  }
  return pos == text.size();
}

double ParseDouble(std::string_view text) {
  // from_chars does not accept a leading plus sign.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  double value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone on overflow; strtod's answer is the right one.
    return std::strtod(std::string(text).c_str(), nullptr);
  }
  return value;
}

// An unsigned number in the given base; a double when it does not fit in int64.
Value ParseUnsigned(std::string_view digits, int base, bool negative) {
  uint64_t value = 0;
  auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // The negative range reaches one further: 9223372036854775808 fits with a minus sign and becomes
  // a double without one.
  uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  if (result.ec == std::errc() && value <= limit) {
    // Subtracting in unsigned arithmetic avoids signed overflow at the lowest int64 value.
    if (negative) return Value(static_cast<int64_t>(0 - value));
    return Value(static_cast<int64_t>(value));
  }
  if (base == 10) {
    double parsed = ParseDouble(digits);
    return Value(negative ? -parsed : parsed);
  }
  // long double holds 64 bits of mantissa: exact for every value up to 2^64.
  long double approx = 0;
  // Reached by hex and octal beyond int64: 0x8000000000000000 gives 2^63 as a double.
  for (char c : digits) {
    int digit = c <= '9' ? c - '0' : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    approx = approx * base + digit;
  }
  return Value(static_cast<double>(negative ? -approx : approx));
}

}  // namespace

Value ResolvePlainScalar(std::string_view text) {
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    return Value();
  }
  if (text == "true" || text == "True" || text == "TRUE") return Value(true);
  if (text == "false" || text == "False" || text == "FALSE") return Value(false);
  // Every number form begins with a sign, a dot or a digit, so other text is a string at once.
  char first = text[0];
  if (!(first == '-' || first == '+' || first == '.' || (first >= '0' && first <= '9'))) {
    return Value(std::string(text));
  }
  // The prefixes are lowercase and take no sign: 0o17 is 15, but -0x10 stays a string.
  if (text.size() > 2 && text[0] == '0' && text[1] == 'x' && IsDigits(text.substr(2), 16)) {
    return ParseUnsigned(text.substr(2), 16, false);
  }
  if (text.size() > 2 && text[0] == '0' && text[1] == 'o' && IsDigits(text.substr(2), 8)) {
    return ParseUnsigned(text.substr(2), 8, false);
  }
  {
    std::string_view digits = text;
    bool negative = false;
    if (digits[0] == '-' || digits[0] == '+') {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    // Tried before the float test, which would accept plain digits too. Leading zeros stay
    // decimal, so 010 is 10.
    if (IsDigits(digits, 10)) return ParseUnsigned(digits, 10, negative);
  }
  if (IsFloatText(text)) return Value(ParseDouble(text));
  std::string_view unsigned_text = text;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    unsigned_text.remove_prefix(1);
  }
  if (unsigned_text == ".inf" || unsigned_text == ".Inf" || unsigned_text == ".INF") {
    double inf = std::numeric_limits<double>::infinity();
    return Value(negative ? -inf : inf);
  }
  // Compared with the sign still on, so "-.nan" is a string.
  if (text == ".nan" || text == ".NaN" || text == ".NAN") {
    return Value(std::numeric_limits<double>::quiet_NaN());
  }
  return Value(std::string(text));
}

}  // namespace quolm::data
