// Quoted strings inside expressions (single or double quotes, a backslash escaping the next
// character), which every scanner of expression text steps over when looking for structure.
#pragma once

#include <cstddef>
#include <string_view>

namespace quolm::templates::variable {

class QuoteSkipper {
 public:
  // True when s[i] belongs to a quoted string: its opening quote, its body or its closing
  // quote. An escaped character is stepped over by advancing `i`.
  bool Skip(std::string_view s, size_t& i) {
    char c = s[i];
    if (quote_ != 0) {
      if (c == '\\') {
        ++i;
      } else if (c == quote_) {
        quote_ = 0;
      }
      return true;
    }
    if (c == '"' || c == '\'') {
      quote_ = c;
      return true;
    }
    return false;
  }
  bool InQuote() const { return quote_ != 0; }

 private:
  char quote_ = 0;
};

// The first `target` at or after `from` that is outside quoted strings; npos when none.
inline size_t FindOutsideQuotes(std::string_view s, size_t from, char target) {
  QuoteSkipper quotes;
  for (size_t i = from; i < s.size(); ++i) {
    if (quotes.Skip(s, i)) continue;
    if (s[i] == target) return i;
  }
  return std::string_view::npos;
}

}  // namespace quolm::templates::variable
