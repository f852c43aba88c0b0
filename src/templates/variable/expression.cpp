/*
 * Parses text with embedded variable expressions into segments, each a literal optionally followed
 * by an expression. Parse picks the scanner: ParseDefault looks for ${...}, ParseCSS for
 * --qm-var("...") calls, and both pass the inner body to ParseExpression. That function recognises
 * either a call or a bare list of fallbacks and appends the arguments to one flat list in the
 * result, where each expression marks its range by first index and count. The first error ends the
 * parse, and its cause is one of a few shared error values.
 */
#include "templates/variable/expression.h"

#include <unicode/uchar.h>

#include <cmath>
#include <cstdlib>

#include "base/escape.h"
#include "base/space.h"
#include "base/text.h"
#include "templates/variable/quotes.h"

namespace quolm::templates::variable {

using base::Error;
using base::IsSpaceRune;
using base::Quote;
using base::TrimLeftSpace;
using base::TrimRightSpace;
using base::TrimSpace;

const Error& ErrInvalidVariable() {
  // Built once, on first use, and then shared, so errors wrapped around it carry the same cause.
  // The four functions below work alike.
  static const Error e = Error::New("invalid variable");
  return e;
}
const Error& ErrComments() {
  static const Error e = Error::New("comments are not supported in variable expressions");
  return e;
}
const Error& ErrInvalidKeypath() {
  static const Error e = Error::New("invalid keypath");
  return e;
}
const Error& ErrUnterminatedVariable() {
  static const Error e = Error::New("unterminated variable");
  return e;
}
const Error& ErrInvalidQmVarCall() {
  static const Error e = Error::New("invalid --qm-var call");
  return e;
}

namespace {

// "invalid variable: <detail>"
Error Invalid(std::string_view detail) {
  // The message is spelled out in full and the shared value attached as its cause: the detail
  // "trailing comma" reads "invalid variable: trailing comma".
  return Error::Wrapped("invalid variable: " + std::string(detail), ErrInvalidVariable());
}

// "invalid variable: invalid keypath: <detail>"
Error InvalidKeypath(std::string_view detail) {
  // The cause is the keypath error, although the text begins like that of a general variable
  // error.
  return Error::Wrapped("invalid variable: invalid keypath: " + std::string(detail),
                        ErrInvalidKeypath());
}

Error Comments(std::string_view text, bool keypath) {
  std::string msg = "invalid variable: ";
  // Tells a comment mark found inside a keypath from one that opens the whole expression.
  if (keypath) msg += "invalid keypath: ";
  msg += ErrComments().message() + ": " + Quote(text);
  return Error::Wrapped(std::move(msg), ErrComments());
}

bool IsIdentStart(int32_t r) {
  if (r == '_') return true;
  // A negative value from a failed decode also lands in this branch and is refused.
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  return u_isalpha(r);
}

bool IsIdentPart(int32_t r) {
  if (IsIdentStart(r)) return true;
  if (r < 0x80) return r >= '0' && r <= '9';
  return u_charType(r) == U_DECIMAL_DIGIT_NUMBER;
}

// Decodes the inside of a string literal. With `single` set, a double quote stands for itself
// and \' for a single quote; otherwise the JSON rules hold.
base::Result<std::string> DecodeString(std::string_view inner, bool single) {
  std::string out;
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (c == '\\') {
      if (i + 1 >= inner.size()) {
        if (single) return Invalid("unterminated string escape");
        return Invalid("invalid string literal: unexpected end of JSON input");
      }
      char e = inner[i + 1];
      if (std::optional<char> plain = base::UnescapeLetter(e)) {
        out += *plain;
      } else if (e == 'u') {
        size_t used = base::AppendUnicodeEscape(inner, i + 2, out);
        if (used == 0) {
          return Invalid("invalid string literal: invalid character in \\u hexadecimal escape");
        }
        i += used + 1;
        continue;
      } else if (single && e == '\'') {
        out += '\'';
      } else {
        return Invalid("invalid string literal: invalid character " + base::QuoteChar(e) +
                       " in string escape code");
      }
      ++i;
      continue;
    }
    // The cast matters where char is signed: bytes of multi-byte characters would be negative and
    // be taken for control characters.
    if (static_cast<unsigned char>(c) < 0x20) {
      return Invalid("invalid string literal: invalid character " + base::QuoteChar(c) +
                     " in string literal");
    }
    // Catches two strings run together: in "a" "b" the outer quotes are stripped and the inner
    // ones turn up here.
    if (c == '"' && !single) {
      return Invalid("invalid string literal: invalid character " + base::QuoteChar(c) +
                     " after top-level value");
    }
    out += c;
  }
  // Tested on the decoded output rather than the input, so bytes added by escapes are covered as
  // well.
  if (!base::IsValidUtf8(out)) {
    // JSON decoding replaces invalid bytes with U+FFFD.
    std::string fixed;
    for (size_t i = 0; i < out.size();) {
      size_t len = 0;
      int32_t r = base::DecodeRune(out, i, len);
      base::AppendRune(fixed, r < 0 ? 0xFFFD : r);
      i += len;
    }
    out.swap(fixed);
  }
  return out;
}

Error ValidateKeypath(std::string_view k) {
  // The checks run from here down and the first match sets the message, so "a b" is reported for
  // its whitespace. Bytes that do not decode are passed over in this loop.
  for (size_t i = 0; i < k.size();) {
    size_t len = 0;
    int32_t r = base::DecodeRune(k, i, len);
    if (r >= 0 && IsSpaceRune(r)) return InvalidKeypath("keypath contains whitespace: " + Quote(k));
    i += len;
  }
  for (char c : k) {
    switch (c) {
      case '"':
      case '\'':
      case '`':
      case ',':
      case '|':
      case '{':
      case '}':
      case '[':
      case ']':
      case ';':
      case '$':
        return InvalidKeypath("invalid keypath " + Quote(k));
      default:
        break;
    }
  }
  if (k.find("/*") != std::string_view::npos || k.find("*/") != std::string_view::npos) {
    return Comments(k, true);
  }
  // The empty test must come first, since front and back need at least one character. Refusing
  // stray dots here also means the split below meets no empty segment.
  if (k.empty() || k.front() == '.' || k.back() == '.' || k.find("..") != std::string_view::npos) {
    return InvalidKeypath("invalid keypath " + Quote(k));
  }
  size_t start = 0;
  while (start <= k.size()) {
    size_t dot = k.find('.', start);
    std::string_view seg = k.substr(start, dot == std::string_view::npos ? k.npos : dot - start);
    if (seg.find('(') != std::string_view::npos || seg.find(')') != std::string_view::npos) {
      // A segment may end in one empty pair of parentheses after a name: "user.name()" passes,
      // while "()", "f(x)" and "f()()" fail.
      bool ok = seg.size() > 2 && seg.substr(seg.size() - 2) == "()";
      if (ok) {
        std::string_view name = seg.substr(0, seg.size() - 2);
        ok = name.find('(') == std::string_view::npos && name.find(')') == std::string_view::npos;
      }
      if (!ok)
        return InvalidKeypath("nested functions and grouping are not supported: " + Quote(k));
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return Error();
}

bool IsUnsupportedLiteral(std::string_view a) {
  // Must be tested before numbers and keypaths: strtod would read "-Infinity" as a value, and
  // "null" would pass as a keypath. The match is exact, including case.
  return a == "null" || a == "nil" || a == "NaN" || a == "Infinity" || a == "+Infinity" ||
         a == "-Infinity" || a == "undefined";
}

// Reads a numeric literal: decimal, or hexadecimal with a binary exponent (0x1p4), with an
// optional sign and exponent; "inf", "infinity" and "nan" in any case; no digit separators.
// A value out of the range of a double fails.
bool ParseNumber(std::string_view a, double& out) {
  // strtod needs a terminated string, which a view does not promise.
  std::string s(a);
  for (char c : s) {
    // Keeps out input that strtod itself would accept, such as leading whitespace or the
    // "nan(...)" form.
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E' ||
          c == '_' || c == 'x' || c == 'X' || c == 'p' || c == 'P' || (c >= 'a' && c <= 'f') ||
          (c >= 'A' && c <= 'F') || c == 'i' || c == 'n' || c == 'I' || c == 'N' || c == 't' ||
          c == 'T' || c == 'y' || c == 'Y')) {
      return false;
    }
  }
  if (s.find('_') != std::string::npos) return false;
  char* end = nullptr;
  // strtod sets errno on failure but does not clear it, so an old value would be mistaken for a
  // range error.
  errno = 0;
  out = std::strtod(s.c_str(), &end);
  // The whole text must be consumed: "12abc" passes the character filter, but strtod stops after
  // 12.
  if (end != s.c_str() + s.size() || s.empty()) return false;
  // Underflow can also set ERANGE, so the infinite result is tested too: 1e999 fails, while 1e-999
  // is accepted as a value at or near zero.
  if (errno == ERANGE && std::isinf(out)) return false;
  return true;
}

Error ParseArgument(std::string_view a, Parsed& out) {
  Argument arg;
  // The argument must not be empty, which ParseArguments ensures by refusing blank pieces.
  if (a.front() == '"' || a.front() == '\'') {
    char q = a.front();
    // The length test covers a lone quote, which would otherwise count as both the opening and the
    // closing one.
    if (a.size() < 2 || a.back() != q) return Invalid("unterminated string");
    auto s = DecodeString(a.substr(1, a.size() - 2), q == '\'');
    if (!s.ok()) return s.error();
    arg.is_literal = true;
    arg.literal = data::Value(std::move(*s));
  } else if (a == "true" || a == "false") {
    arg.is_literal = true;
    arg.literal = data::Value(a == "true");
  } else if (IsUnsupportedLiteral(a)) {
    return Invalid("unsupported literal " + Quote(a));
  } else if (a.front() == '+' || a.front() == '-' || (a.front() >= '0' && a.front() <= '9')) {
    double d = 0;
    // A leading sign or digit commits to a number, so a keypath cannot start with one: "2fa.code"
    // is an invalid numeric literal. ".5" does not come here and fails as a keypath for its
    // leading dot.
    if (!ParseNumber(a, d)) return Invalid("invalid numeric literal " + Quote(a));
    arg.is_literal = true;
    // Numbers are stored as doubles even when written as integers.
    arg.literal = data::Value(d);
  } else {
    if (Error e = ValidateKeypath(a)) return e;
    arg.keypath = a;
  }
  out.arguments.push_back(std::move(arg));
  return Error();
}

// Splits an argument list at top-level commas and parses each argument.
Error ParseArguments(std::string_view list, Parsed& out, Expression& expression) {
  // Expressions share one argument list, so this one's range begins at its current end: after an
  // expression with two arguments, the next starts at 2. One expression must be finished before
  // another begins, or the ranges would mix.
  expression.first_arg = static_cast<uint32_t>(out.arguments.size());
  expression.arg_count = 0;
  // A blank list is no error here, which lets a function be called without arguments;
  // ValidateFallbackList refuses it where a keypath is required.
  if (TrimSpace(list).empty()) return Error();
  std::vector<std::string_view> pieces;
  QuoteSkipper quotes;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (quotes.Skip(list, i)) continue;
    char c = list[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) return Invalid("unexpected )");
      --depth;
    } else if (c == ',' && depth == 0) {
      // The list a, f(), 'x,y' gives three pieces, because the comma inside the quotes is passed
      // over.
      pieces.push_back(list.substr(start, i - start));
      start = i + 1;
    }
  }
  // Comes before the parenthesis test, since an open quote hides the closing parentheses after it
  // and would give a misleading message.
  if (quotes.InQuote()) return Invalid("unterminated string");
  if (depth > 0) return Invalid("missing closing )");
  // The last piece is added even when empty, which is how "a," is recognised as a trailing comma,
  // while ",a" reports an empty argument.
  pieces.push_back(list.substr(start));
  for (size_t i = 0; i < pieces.size(); ++i) {
    // The pieces are all checked for blanks before the first is parsed, so a comma mistake is
    // reported ahead of a bad argument and leaves the shared list untouched.
    std::string_view p = TrimSpace(pieces[i]);
    if (p.empty()) {
      return Invalid(i + 1 == pieces.size() ? "trailing comma" : "empty argument");
    }
    pieces[i] = p;
  }
  for (std::string_view p : pieces) {
    if (Error e = ParseArgument(p, out)) return e;
    // Rises together with the shared list, so the range stays exact if a later argument fails.
    ++expression.arg_count;
  }
  return Error();
}

Error ValidateFallbackList(const Parsed& out, const Expression& expression) {
  if (expression.arg_count == 0) return InvalidKeypath("at least one keypath is required");
  // A literal always has a value, so keypaths after it could not matter: a.b, 'x' is accepted and
  // 'x', a.b is refused. Adding to i rather than subtracting from the count keeps the unsigned
  // comparison from wrapping.
  for (uint32_t i = 0; i + 1 < expression.arg_count; ++i) {
    if (out.arguments[expression.first_arg + i].is_literal) {
      return InvalidKeypath("literal fallback must be the final argument");
    }
  }
  if (expression.arg_count == 1 && out.arguments[expression.first_arg].is_literal) {
    return InvalidKeypath("fallback requires a keypath");
  }
  return Error();
}

bool HasPipeOutsideQuotes(std::string_view body) {
  return FindOutsideQuotes(body, 0, '|') != std::string_view::npos;
}

// Length of the identifier at the start of `body` (0 when there is none).
size_t IdentifierLength(std::string_view body) {
  // Counts bytes, not characters, so the result can be used directly as an offset into the body.
  size_t i = 0;
  while (i < body.size()) {
    size_t len = 0;
    int32_t r = base::DecodeRune(body, i, len);
    if (r < 0) break;
    if (i == 0 ? !IsIdentStart(r) : !IsIdentPart(r)) break;
    i += len;
  }
  return i;
}

}  // namespace

Error ParseExpression(std::string_view body, const FunctionTables& tables, Parsed& out,
                      Expression& expression) {
  // The default for a bare list, so a.b, 'x' means the same as get(a.b, 'x').
  expression.name = "get";
  if (body.empty()) return Invalid("empty variable expression");
  // Looks at the start alone; comment marks further on are caught when a keypath is validated.
  if (body.substr(0, 2) == "/*") return Comments(body, false);
  if (HasPipeOutsideQuotes(body)) {
    return Invalid("pipes are not supported; use function(args) syntax");
  }
  size_t ident = IdentifierLength(body);
  if (ident > 0) {
    std::string_view after = TrimLeftSpace(body.substr(ident));
    // A call needs the parenthesis right after the identifier, apart from spaces. In "user.name()"
    // a dot follows "user", so the body is handled below as a keypath.
    if (!after.empty() && after.front() == '(') {
      // The remainder is a suffix of the body, so the sizes give its offset: for "get (a)" that is
      // 7 - 3 = 4.
      size_t open = body.size() - after.size();
      // Find the matching parenthesis, skipping quoted strings.
      QuoteSkipper quotes;
      int depth = 0;
      size_t close = std::string_view::npos;
      for (size_t i = open; i < body.size(); ++i) {
        if (quotes.Skip(body, i)) continue;
        char c = body[i];
        if (c == '(') {
          ++depth;
        } else if (c == ')') {
          // The scan starts on the opening parenthesis, so the first return to depth 0 is its
          // partner.
          if (--depth == 0) {
            close = i;
            break;
          }
        }
      }
      // An unclosed string ends up here as well, because it hides the parenthesis: "get('a)"
      // reports a missing one.
      if (close == std::string_view::npos) return Invalid("missing closing )");
      if (!TrimSpace(body.substr(close + 1)).empty()) {
        return Invalid("trailing tokens after function call");
      }
      std::string_view name = body.substr(0, ident);
      // The name get works without a table entry; other functions, including text and markdown,
      // must be registered.
      if (name != "get" && tables.Find(name) == nullptr) {
        return Invalid("function " + Quote(name) + " not registered");
      }
      expression.name = name;
      if (Error e = ParseArguments(body.substr(open + 1, close - open - 1), out, expression)) {
        return e;
      }
      // These three take keypaths with an optional final literal. For other functions, the number
      // and kinds of arguments are not checked here.
      if (name == "get" || name == "text" || name == "markdown") {
        return ValidateFallbackList(out, expression);
      }
      return Error();
    }
  }
  if (Error e = ParseArguments(body, out, expression)) return e;
  return ValidateFallbackList(out, expression);
}

base::Result<Variable> ScanVariable(std::string_view source, size_t start) {
  Variable v;
  // The caller must pass the index of "${", which is skipped without a check. For "a ${- b -} c"
  // and start 2, the dash moves p to 5, the brace is found at 9, the body is "b" and end is 10.
  size_t p = start + 2;
  if (p < source.size() && source[p] == '-') {
    v.left_trim = true;
    ++p;
  }
  // A brace inside a quoted string does not end the variable.
  size_t q = FindOutsideQuotes(source, p, '}');
  if (q == std::string_view::npos) {
    return Error::Wrapped(
        "unterminated variable: missing closing } in " + Quote(source.substr(start)),
        ErrUnterminatedVariable());
  }
  std::string_view raw = source.substr(p, q - p);
  // The left dash was already consumed, so "${-}" sets the left trim alone and leaves an empty
  // body. A dash right before the brace is always a trim mark: "${a-}" names a, not "a-".
  if (!raw.empty() && raw.back() == '-') {
    v.right_trim = true;
    raw.remove_suffix(1);
  }
  v.body = TrimSpace(raw);
  v.end = q + 1;
  return v;
}

namespace {

base::Result<Parsed> ParseDefault(std::string_view source, const FunctionTables& tables) {
  Parsed out;
  size_t pos = 0;
  bool trim_next = false;
  while (true) {
    size_t idx = source.find("${", pos);
    Segment seg;
    if (idx == std::string_view::npos) {
      // The text after the last variable forms a segment of its own even when empty, so a
      // successful result has at least one segment.
      seg.literal = source.substr(pos);
      if (trim_next) seg.literal = TrimLeftSpace(seg.literal);
      out.segments.push_back(std::move(seg));
      break;
    }
    auto var = ScanVariable(source, idx);
    if (!var.ok()) return var.error();
    seg.literal = source.substr(pos, idx - pos);
    // One literal can be trimmed from both sides: at the start for the variable before it, at the
    // end for the one after. "a ${- b -} c" gives the literals "a" and "c".
    if (trim_next) seg.literal = TrimLeftSpace(seg.literal);
    if (var->left_trim) seg.literal = TrimRightSpace(seg.literal);
    seg.has_expression = true;
    if (Error e = ParseExpression(var->body, tables, out, seg.expression)) return e;
    out.segments.push_back(std::move(seg));
    // The text this flag applies to has not been read yet, so it is carried to the next round or
    // to the final literal.
    trim_next = var->right_trim;
    pos = var->end;
  }
  return out;
}

// The parenthesis is part of the search text, so the bare name, or the name followed by a space,
// stays literal.
constexpr std::string_view kQmVar = "--qm-var(";

bool IsWordRune(int32_t r) {
  // The hyphen belongs to CSS names, so in "x--qm-var(" or "---qm-var(" the match is part of a
  // longer name and is not a call.
  if (r == '_' || r == '-') return true;
  if (r < 0x80) {
    return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
  }
  return u_isalpha(r) || u_charType(r) == U_DECIMAL_DIGIT_NUMBER;
}

bool AtWordBoundary(std::string_view source, size_t idx) {
  if (idx == 0) return true;
  size_t len = 0;
  int32_t r = base::DecodeRuneBefore(source, idx, len);
  // A byte before the match that does not decode counts as a boundary.
  return r < 0 || !IsWordRune(r);
}

bool IsCSSSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads a quoted CSS argument starting at `source[i]` (a quote). Returns the unquoted text
// and moves `i` past the closing quote.
base::Result<std::string> ReadQuoted(std::string_view source, size_t& i) {
  char q = source[i];
  std::string out;
  for (size_t k = i + 1; k < source.size(); ++k) {
    char c = source[k];
    if (c == '\\' && k + 1 < source.size()) {
      char n = source[k + 1];
      // Just the escapes for quotes and the backslash are resolved here. Others keep their
      // backslash so that DecodeString can interpret them later: \n stays two characters, while \"
      // becomes a plain quote.
      if (n == '"' || n == '\'' || n == '\\') {
        out += n;
      } else {
        out += c;
        out += n;
      }
      ++k;
      continue;
    }
    if (c == q) {
      // The position moves only on success, so after an error the caller's index is still at the
      // opening quote.
      i = k + 1;
      return out;
    }
    out += c;
  }
  return Error::New("unterminated string");
}

Error CallError(std::string_view source, size_t start, std::string_view detail) {
  std::string_view call = source.substr(start);
  // Shows at most 40 bytes of the call, since the rest of the stylesheet may follow it.
  std::string shown =
      call.size() > 40 ? std::string(call.substr(0, 40)) + "..." : std::string(call);
  return Error::Wrapped(
      "invalid variable: invalid --qm-var call: " + std::string(detail) + ": " + Quote(shown),
      ErrInvalidQmVarCall());
}

std::string FoundText(std::string_view source, size_t i) {
  size_t len = 0;
  // Quotes the whole character rather than its first byte. The index must lie inside the source,
  // which the callers check first.
  int32_t r = base::DecodeRune(source, i, len);
  std::string ch = r < 0 ? std::string(1, source[i]) : std::string(source.substr(i, len));
  return Quote(ch);
}

base::Result<Parsed> ParseCSS(std::string_view source, const FunctionTables& tables) {
  Parsed out;
  // The literal of the segment being built runs from `lit_start`; text skipped because it
  // was not at a word boundary stays in it.
  size_t lit_start = 0;
  size_t pos = 0;
  while (true) {
    size_t idx = source.find(kQmVar, pos);
    if (idx == std::string_view::npos) {
      Segment seg;
      seg.literal = source.substr(lit_start);
      out.segments.push_back(std::move(seg));
      break;
    }
    if (!AtWordBoundary(source, idx)) {
      // The search resumes behind the match while lit_start stays put, so the skipped text remains
      // in the next literal.
      pos = idx + kQmVar.size();
      continue;
    }
    size_t i = idx + kQmVar.size();
    while (i < source.size() && IsCSSSpace(source[i])) ++i;
    if (i >= source.size()) {
      return CallError(source, idx, "expected quoted argument, found end of input");
    }
    if (source[i] != '"' && source[i] != '\'') {
      return CallError(source, idx, "expected quoted argument, found " + FoundText(source, i));
    }
    auto body = ReadQuoted(source, i);
    // The plain error from ReadQuoted is replaced by one that shows the call and carries the
    // --qm-var cause.
    if (!body.ok()) return CallError(source, idx, "unterminated string");
    std::string_view trimmed = TrimSpace(*body);
    if (trimmed.empty()) return CallError(source, idx, "empty variable expression");
    while (i < source.size() && IsCSSSpace(source[i])) ++i;
    if (i >= source.size()) return CallError(source, idx, "missing closing )");
    Expression expression;
    if (source[i] == ',') {
      ++i;
      while (i < source.size() && IsCSSSpace(source[i])) ++i;
      if (i >= source.size()) return CallError(source, idx, "missing fallback value");
      if (source[i] == '"' || source[i] == '\'') {
        auto fb = ReadQuoted(source, i);
        if (!fb.ok()) return CallError(source, idx, "unterminated string");
        while (i < source.size() && IsCSSSpace(source[i])) ++i;
        if (i >= source.size()) return CallError(source, idx, "missing closing )");
        if (source[i] != ')') {
          return CallError(source, idx, "expected ), found " + FoundText(source, i));
        }
        // A quoted fallback is stored unescaped and untrimmed and may be empty, whereas an
        // unquoted one is trimmed and must have content.
        expression.css_fallback = std::move(*fb);
      } else {
        size_t fb_start = i;
        int depth = 0;
        QuoteSkipper quotes;
        size_t close = std::string_view::npos;
        for (; i < source.size(); ++i) {
          if (quotes.Skip(source, i)) continue;
          char c = source[i];
          if (c == '(') {
            ++depth;
          } else if (c == ')') {
            // Nested parentheses belong to the fallback: in --qm-var("w", calc(1px + 2px)) the
            // first closing one lowers the depth from 1 to 0 and the second ends the call.
            if (depth == 0) {
              close = i;
              break;
            }
            --depth;
          }
        }
        if (close == std::string_view::npos) return CallError(source, idx, "missing closing )");
        std::string_view fb = TrimSpace(source.substr(fb_start, close - fb_start));
        if (fb.empty()) return CallError(source, idx, "empty fallback value");
        expression.css_fallback = std::string(fb);
        // Puts the index where the quoted branch leaves it, as the code after both branches
        // expects.
        i = close;
      }
      // Tells an empty quoted fallback from none at all.
      expression.has_css_fallback = true;
    } else if (source[i] != ')') {
      return CallError(source, idx, "expected , or ), found " + FoundText(source, i));
    }
    // `i` is at the closing parenthesis.
    Segment seg;
    // Unlike the default syntax, this one has no trim marks, so the text around a call is kept
    // exactly.
    seg.literal = source.substr(lit_start, idx - lit_start);
    seg.has_expression = true;
    seg.expression = std::move(expression);
    // The unescaped body may differ from the source text, so the parse result owns it.
    out.owned.push_back(std::make_unique<std::string>(trimmed));
    // Sets the name and argument range alone, so the fallback stored in the expression above
    // survives.
    if (Error e = ParseExpression(*out.owned.back(), tables, out, seg.expression)) return e;
    out.segments.push_back(std::move(seg));
    // Both restart after the closing parenthesis, so the call's own text appears in no literal.
    pos = lit_start = i + 1;
  }
  return out;
}

}  // namespace

base::Result<Parsed> Parse(std::string_view source, int syntax, const FunctionTables& tables) {
  if (syntax == kDefaultSyntax) return ParseDefault(source, tables);
  if (syntax == kCSSSyntax) return ParseCSS(source, tables);
  // A syntax number without a parser is an error; the source is not passed through as plain text.
  return Invalid("unknown syntax " + std::to_string(syntax));
}

}  // namespace quolm::templates::variable
