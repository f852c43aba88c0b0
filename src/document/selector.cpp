/*
 * Compiles CSS selector text into a SelectorGroup: a list of complex selectors, each a chain of
 * compound selectors joined by combinators. A recursive-descent parser moves one position forward
 * through the text, and pseudo-classes with selector arguments lead back into the list parser.
 * Each parsing step returns false on failure, and the first message recorded, with its byte
 * offset, becomes the error. A process-wide cache sits in front of the parser and remembers
 * failures as well as results. Finished groups are shared as pointers to const, so threads can use
 * the same one.
 */
#include "document/selector.h"

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/text.h"

namespace quolm::document {

namespace {

// Bounds the recursion of nested :not(:is(:has(...))) so that hostile selector text cannot
// exhaust the stack.
constexpr int kMaxNesting = 32;
// The cache is emptied when it reaches this size. Templates use a small, fixed set of
// selectors, so this only guards against unbounded growth; compiled groups already handed
// out stay valid (they are shared).
constexpr size_t kMaxCachedSelectors = 4096;

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes from 0x80 up count as name characters, so UTF-8 names pass through without being decoded.
// The cast is needed because char may be signed, which would make those bytes negative.
bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Digits and hyphens are allowed only after the start of an identifier. That is why ".1a" is
// refused, while "#1a" passes through ParseName.
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-'; }

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Holds the state of one parse, so each text needs a new parser. It keeps only a view, and the
// caller's text must stay alive until Parse returns.
class SelectorParser {
 public:
  explicit SelectorParser(std::string_view text) : text_(text) {}

  base::Result<std::shared_ptr<const SelectorGroup>> Parse() {
    auto group = std::make_shared<SelectorGroup>();
    if (!ParseList(group->selectors, /*relative=*/false)) return Failure();
    SkipWhiteSpace();
    // ParseList stops quietly at anything it cannot continue with, so leftover text has to be
    // refused here: "a)" parses "a" and then fails at byte 1.
    if (pos_ != text_.size()) {
      Fail("unexpected character");
      return Failure();
    }
    group->uses_has = uses_has_;
    return std::shared_ptr<const SelectorGroup>(std::move(group));
  }

 private:
  base::Error Failure() const {
    return base::Error::New(
        fmt::format("invalid selector {}: {} at byte {}", base::Quote(text_), error_, error_pos_));
  }

  // Records only the first failure, which lies closest to the cause, and returns false so that
  // callers can write "return Fail(...)".
  bool Fail(const char* message) {
    if (error_.empty()) {
      error_ = message;
      error_pos_ = pos_;
    }
    return false;
  }

  bool AtEnd() const { return pos_ >= text_.size(); }
  // Gives a NUL character past the end, which matches no punctuation or name character, so callers
  // can test the next character without checking for the end first.
  char Peek(size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }

  // The result says whether anything was skipped. ParseComplex needs that to tell "a b" from "a"
  // followed directly by something else.
  bool SkipWhiteSpace() {
    size_t start = pos_;
    while (!AtEnd() && IsWhiteSpace(text_[pos_])) ++pos_;
    return pos_ != start;
  }

  // A comma-separated list of complex selectors, up to the end or a ")".
  bool ParseList(std::vector<ComplexSelector>& list, bool relative) {
    while (true) {
      SkipWhiteSpace();
      ComplexSelector complex;
      // At least one selector is required, also after a comma, so "a," and ":is()" both fail with
      // "expected a selector".
      if (!ParseComplex(complex, relative)) return false;
      list.push_back(std::move(complex));
      SkipWhiteSpace();
      if (Peek() != ',') return true;
      ++pos_;
    }
  }

  static Combinator CombinatorFor(char c) {
    switch (c) {
      case '>':
        return Combinator::kChild;
      case '+':
        return Combinator::kAdjacent;
      case '~':
        return Combinator::kSibling;
      default:
        return Combinator::kNone;
    }
  }

  // On success there is one combinator fewer than compounds, and combinators[i] stands between
  // compounds[i] and compounds[i + 1]. "ul > li a" gives three compounds with kChild and
  // kDescendant between them.
  bool ParseComplex(ComplexSelector& complex, bool relative) {
    if (relative) {
      // Relative selectors occur inside :has(). ":has(> img)" gets kChild as its leading
      // combinator, while ":has(img)" keeps kDescendant.
      complex.leading = Combinator::kDescendant;
      Combinator leading = CombinatorFor(Peek());
      if (leading != Combinator::kNone) {
        complex.leading = leading;
        ++pos_;
        SkipWhiteSpace();
      }
    }
    while (true) {
      CompoundSelector compound;
      if (!ParseCompound(compound)) return false;
      complex.compounds.push_back(std::move(compound));
      // White space is skipped before looking for a combinator, so "a > b" and "a>b" read alike.
      // It counts as the descendant combinator only when another compound has to follow, not
      // before a comma, a ")" or the end.
      bool space = SkipWhiteSpace();
      Combinator combinator = CombinatorFor(Peek());
      if (combinator != Combinator::kNone) {
        ++pos_;
        SkipWhiteSpace();
      } else if (space && !AtEnd() && Peek() != ',' && Peek() != ')') {
        combinator = Combinator::kDescendant;
      } else {
        return true;
      }
      // The next round must find a compound, so a trailing combinator as in "a >" is an error.
      complex.combinators.push_back(combinator);
    }
  }

  // An identifier with CSS escapes resolved. Returns false (without failing) when there is
  // none at the position.
  bool ParseIdentifier(std::string& out) {
    size_t start = pos_;
    out.clear();
    if (Peek() == '-') {
      out += '-';
      ++pos_;
    }
    // After an optional hyphen there must be a name start, a second hyphen or an escape. "--x" is
    // therefore a name, while "-1" is not, and the position goes back to the hyphen.
    if (!(IsNameStart(Peek()) || Peek() == '-' || (Peek() == '\\' && ValidEscapeAhead()))) {
      pos_ = start;
      out.clear();
      return false;
    }
    while (!AtEnd()) {
      char c = Peek();
      if (c == '\\') {
        if (!ValidEscapeAhead()) break;
        ++pos_;
        ParseEscape(out);
      } else if (IsNameChar(c)) {
        out += c;
        ++pos_;
      } else {
        break;
      }
    }
    return true;
  }

  // Expects a backslash at the current position and checks only what follows it: there must be a
  // character, and it must not be a line feed.
  bool ValidEscapeAhead() const { return pos_ + 1 < text_.size() && text_[pos_ + 1] != '\n'; }

  // After a backslash: up to six hex digits (and one white space after them) or one character.
  void ParseEscape(std::string& out) {
    // In "\31 23" the digits give 0x31, which is "1", the space after them is swallowed, and the
    // name goes on with "23" to make "123". Without that space all four digits would belong to the
    // escape.
    if (IsHexDigit(Peek())) {
      int32_t code = 0;
      for (int i = 0; i < 6 && IsHexDigit(Peek()); ++i) {
        char c = Peek();
        // Setting bit 0x20 turns an upper-case letter into lower case, so "B" and "b" both give
        // 11. Six digits reach at most 0xFFFFFF, which fits in the int32_t.
        code = code * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        ++pos_;
      }
      if (IsWhiteSpace(Peek())) ++pos_;
      // Zero, surrogates and values beyond the Unicode range are not valid characters and become
      // U+FFFD.
      if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
      base::AppendRune(out, code);
      return;
    }
    // Decoding is done only to learn the length, so that a character of several bytes is copied
    // whole.
    size_t length = 1;
    base::DecodeRune(text_, pos_, length);
    out.append(text_.substr(pos_, length));
    pos_ += length;
  }

  // The position must be on the opening quote. Whichever quote it is closes the string, so the
  // other kind may appear inside unescaped.
  bool ParseString(std::string& out) {
    char quote = Peek();
    ++pos_;
    out.clear();
    while (!AtEnd()) {
      char c = Peek();
      if (c == quote) {
        ++pos_;
        return true;
      }
      if (c == '\n') return Fail("line break in string");
      if (c == '\\') {
        ++pos_;
        if (AtEnd()) break;
        // A backslash before a line feed continues the string on the next line and adds nothing to
        // the value.
        if (Peek() == '\n') {
          ++pos_;
          continue;
        }
        ParseEscape(out);
        continue;
      }
      out += c;
      ++pos_;
    }
    return Fail("unterminated string");
  }

  bool ParseCompound(CompoundSelector& compound) {
    bool any = false;
    // "*" leaves the tag empty, just as a compound without a tag such as ".x" does. `any` is what
    // tells "*" from no selector at all.
    if (Peek() == '*') {
      ++pos_;
      any = true;
    } else if (ParseIdentifier(compound.tag)) {
      any = true;
    }
    // Catches both "svg|a" and "*|a", since either form leaves the position on the bar.
    if (Peek() == '|') return Fail("namespace prefixes are not supported");
    while (!AtEnd()) {
      char c = Peek();
      SimpleSelector simple;
      if (c == '#') {
        ++pos_;
        simple.kind = SimpleSelector::Kind::kId;
        if (!ParseName(simple.name)) return Fail("expected an id after \"#\"");
      } else if (c == '.') {
        ++pos_;
        simple.kind = SimpleSelector::Kind::kClass;
        if (!ParseIdentifier(simple.name)) return Fail("expected a class name after \".\"");
      } else if (c == '[') {
        ++pos_;
        if (!ParseAttribute(simple)) return false;
      } else if (c == ':') {
        ++pos_;
        if (!ParsePseudo(simple)) return false;
      } else {
        // A tag name can only come first. In "[x]b" the loop stops at "b", no combinator follows,
        // and Parse reports the unexpected character.
        break;
      }
      compound.simple.push_back(std::move(simple));
      any = true;
    }
    if (!any) return Fail("expected a selector");
    return true;
  }

  // The name of an id selector: name characters, which may begin with a digit.
  bool ParseName(std::string& out) {
    out.clear();
    while (!AtEnd()) {
      char c = Peek();
      if (c == '\\' && ValidEscapeAhead()) {
        ++pos_;
        ParseEscape(out);
      } else if (IsNameChar(c)) {
        out += c;
        ++pos_;
      } else {
        break;
      }
    }
    return !out.empty();
  }

  bool ParseAttribute(SimpleSelector& simple) {
    simple.kind = SimpleSelector::Kind::kAttribute;
    SkipWhiteSpace();
    std::string name;
    if (!ParseIdentifier(name)) return Fail("expected an attribute name");
    // The second character decides: "[lang|=en]" is the dash-match operator, while "[xlink|href]"
    // is a namespace prefix and is refused.
    if (Peek() == '|' && Peek(1) != '=') return Fail("namespace prefixes are not supported");
    // Only the attribute name is lower-cased. The value keeps its case, and the flag after it says
    // whether case is to be ignored.
    simple.name = AsciiLower(name);
    SkipWhiteSpace();
    if (Peek() == ']') {
      ++pos_;
      simple.op = AttributeOperator::kExists;
      return true;
    }
    switch (Peek()) {
      case '=':
        simple.op = AttributeOperator::kEquals;
        break;
      case '~':
        simple.op = AttributeOperator::kIncludes;
        break;
      case '|':
        simple.op = AttributeOperator::kDashMatch;
        break;
      case '^':
        simple.op = AttributeOperator::kPrefix;
        break;
      case '$':
        simple.op = AttributeOperator::kSuffix;
        break;
      case '*':
        simple.op = AttributeOperator::kSubstring;
        break;
      default:
        return Fail("expected an attribute operator or \"]\"");
    }
    // Steps over the first operator character. For "=" that is the whole operator, and the others
    // need a "=" after it.
    ++pos_;
    if (simple.op != AttributeOperator::kEquals) {
      if (Peek() != '=') return Fail("expected \"=\"");
      ++pos_;
    }
    SkipWhiteSpace();
    if (Peek() == '"' || Peek() == '\'') {
      if (!ParseString(simple.value)) return false;
    } else if (!ParseName(simple.value)) {
      // Unquoted values are read as names (so [x=1] is accepted, as most engines do).
      return Fail("expected an attribute value");
    }
    SkipWhiteSpace();
    // The case flag needs no space after a quoted value, as in [a="x"i]. After an unquoted one it
    // does, because [a=xi] reads "xi" as the value.
    if (Peek() == 'i' || Peek() == 'I' || Peek() == 's' || Peek() == 'S') {
      simple.ignore_case = Peek() == 'i' || Peek() == 'I';
      ++pos_;
      SkipWhiteSpace();
    }
    if (Peek() != ']') return Fail("expected \"]\"");
    ++pos_;
    return true;
  }

  bool ParsePseudo(SimpleSelector& simple) {
    using Kind = SimpleSelector::Kind;
    if (Peek() == ':') return Fail("pseudo-elements are not supported");
    std::string name;
    if (!ParseIdentifier(name)) return Fail("expected a pseudo-class name");
    name = AsciiLower(name);
    // Names with and without an argument are looked up separately, so ":not" without a parenthesis
    // and ":first-child(" with one are both unknown.
    if (Peek() != '(') {
      static const std::pair<std::string_view, Kind> kPlain[] = {
          {"first-child", Kind::kFirstChild},
          {"last-child", Kind::kLastChild},
          {"only-child", Kind::kOnlyChild},
          {"first-of-type", Kind::kFirstOfType},
          {"last-of-type", Kind::kLastOfType},
          {"only-of-type", Kind::kOnlyOfType},
          {"root", Kind::kRoot},
          {"empty", Kind::kEmpty},
      };
      for (const auto& [plain, kind] : kPlain) {
        if (name == plain) {
          simple.kind = kind;
          return true;
        }
      }
      return Fail("unknown pseudo-class");
    }
    ++pos_;
    static const std::pair<std::string_view, Kind> kNth[] = {
        {"nth-child", Kind::kNthChild},
        {"nth-last-child", Kind::kNthLastChild},
        {"nth-of-type", Kind::kNthOfType},
        {"nth-last-of-type", Kind::kNthLastOfType},
    };
    for (const auto& [nth, kind] : kNth) {
      if (name == nth) {
        simple.kind = kind;
        return ParseNth(simple);
      }
    }
    bool relative = false;
    if (name == "not") {
      simple.kind = Kind::kNot;
    } else if (name == "is" || name == "where" || name == "matches") {
      simple.kind = Kind::kIs;
    } else if (name == "has") {
      simple.kind = Kind::kHas;
      relative = true;
      // The flag covers the whole group, even when the :has() is nested inside another
      // pseudo-class or stands in only one of the listed selectors.
      uses_has_ = true;
    } else {
      return Fail("unknown pseudo-class");
    }
    // Counts the argument lists that are open: 32 are allowed and the 33rd is refused. The count
    // goes down again after each list, so ":not(a):not(b)" never gets past 1. After a failure it
    // no longer matters, because the parse ends.
    if (++depth_ > kMaxNesting) return Fail("selector nested too deeply");
    if (!ParseList(simple.arguments, relative)) return false;
    --depth_;
    SkipWhiteSpace();
    if (Peek() != ')') return Fail("expected \")\"");
    ++pos_;
    return true;
  }

  // An+B up to the closing parenthesis: "odd", "even", "3", "-n+2", "2n - 1", "+n".
  bool ParseNth(SimpleSelector& simple) {
    // An+B contains no parentheses, so the first ")" must be the closing one. The position moves
    // only on success, so an invalid expression is reported at its start.
    size_t close = text_.find(')', pos_);
    if (close == std::string_view::npos) return Fail("expected \")\"");
    std::string body = AsciiLower(text_.substr(pos_, close - pos_));
    size_t start = body.find_first_not_of(" \t\n\r\f");
    size_t end = body.find_last_not_of(" \t\n\r\f");
    // A blank argument becomes an empty expression, which ParseAnPlusB refuses.
    std::string_view expr = start == std::string::npos
                                ? std::string_view()
                                : std::string_view(body).substr(start, end - start + 1);
    if (!ParseAnPlusB(expr, simple.a, simple.b)) return Fail("invalid An+B expression");
    pos_ = close + 1;
    return true;
  }

  // Returns false when there are no digits or the number is too large. The check before each
  // multiplication keeps the value at or below 1000000009, far from overflowing the int64_t.
  static bool ReadDigits(std::string_view text, size_t& i, int64_t& value) {
    size_t start = i;
    value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (value > 100000000) return false;
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    return i != start;
  }

  // The result stands for the positions a*k+b with k from 0 up. "-n+2" gives a = -1 and b = 2, so
  // positions 2 and 1; "2n - 1" gives a = 2 and b = -1, so 1, 3, 5 and so on.
  static bool ParseAnPlusB(std::string_view text, int64_t& a, int64_t& b) {
    if (text == "odd") {
      a = 2;
      b = 1;
      return true;
    }
    if (text == "even") {
      a = 2;
      b = 0;
      return true;
    }
    size_t i = 0;
    int64_t sign = 1;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      sign = text[i] == '-' ? -1 : 1;
      ++i;
    }
    int64_t number = 0;
    bool has_number = ReadDigits(text, i, number);
    if (i < text.size() && text[i] == 'n') {
      ++i;
      // A missing number before "n" means 1, so "n" and "+n" give 1 and "-n" gives -1.
      a = sign * (has_number ? number : 1);
      b = 0;
      while (i < text.size() && IsWhiteSpace(text[i])) ++i;
      if (i == text.size()) return true;
      // The second part needs its own sign. White space may stand on both sides of it, but not
      // between the first number and "n", so "2 n" is refused.
      if (text[i] != '+' && text[i] != '-') return false;
      int64_t b_sign = text[i] == '-' ? -1 : 1;
      ++i;
      while (i < text.size() && IsWhiteSpace(text[i])) ++i;
      if (!ReadDigits(text, i, number)) return false;
      b = b_sign * number;
      return i == text.size();
    }
    // Without an "n" the whole text must be one integer: "3" gives a = 0 and b = 3, which is
    // position 3 alone.
    if (!has_number || i != text.size()) return false;
    a = 0;
    b = sign * number;
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
  bool uses_has_ = false;
  std::string error_;
  size_t error_pos_ = 0;
};

// Together with std::equal_to<>, is_transparent lets the cache be searched by string_view, so a
// hit does not have to build a std::string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

}  // namespace

// Parses anew on each call and returns the error message, which CompileSelector drops.
base::Result<std::shared_ptr<const SelectorGroup>> ParseSelectorGroup(std::string_view text) {
  return SelectorParser(text).Parse();
}

// Returns null for an invalid selector. The null is cached too, so a bad selector is not parsed
// again on each use.
std::shared_ptr<const SelectorGroup> CompileSelector(std::string_view text) {
  static std::shared_mutex mutex;
  static std::unordered_map<std::string, std::shared_ptr<const SelectorGroup>, TextHash,
                            std::equal_to<>>
      cache;
  {
    // Hits need only the shared lock, so threads can look up selectors at the same time. The block
    // ends before parsing because the exclusive lock below cannot be taken while this thread still
    // holds the shared one.
    std::shared_lock lock(mutex);
    auto found = cache.find(text);
    if (found != cache.end()) return found->second;
  }
  // No lock is held while parsing, so two threads may parse the same text at once. The first
  // emplace wins, and the other thread returns its own equivalent group.
  auto parsed = ParseSelectorGroup(text);
  std::shared_ptr<const SelectorGroup> compiled = parsed.ok() ? *parsed : nullptr;
  std::unique_lock lock(mutex);
  if (cache.size() >= kMaxCachedSelectors) cache.clear();
  cache.emplace(std::string(text), compiled);
  return compiled;
}

}  // namespace quolm::document
