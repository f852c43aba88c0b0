// Backslash escapes of JSON strings, which the JSON reader and the string literals of
// template expressions and conditions share.
#pragma once

#include <optional>

namespace quolm::base {

// The character a one-letter escape stands for: \" \\ \/ \b \f \n \r \t; nothing for any
// other letter (\u escapes are AppendUnicodeEscape's, in base/text.h).
inline std::optional<char> UnescapeLetter(char letter) {
  switch (letter) {
    case '"':
    case '\\':
    case '/':
      return letter;
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return std::nullopt;
  }
}

}  // namespace quolm::base
