/*
 * Splits a directive attribute's expression into tokens under a grammar that sets the operators,
 * an optional separator, whether quoted literals are accepted, and a token limit.
 * TokenizeExpression skips white space and calls Reader::At repeatedly; At reads one token and
 * records its end, from which the next read starts. At tries a variable, a quoted literal, the
 * separator, the longest matching operator and last a plain literal, so this order decides how an
 * ambiguous start is read.
 */
#include "templates/directives/tokens.h"

#include "base/space.h"
#include "base/text.h"
#include "templates/variable/quotes.h"

namespace quolm::templates::directives {

using base::Error;

std::string Token::Unquoted() const {
  // Fewer than two bytes cannot hold both quotes, so such a text is returned as it is.
  if (!quoted || raw.size() < 2) return raw;
  char q = raw.front();
  std::string out;
  for (size_t i = 1; i + 1 < raw.size(); ++i) {
    char c = raw[i];
    // The bound keeps the closing quote from being taken as an escaped character. Between single
    // quotes, a\'b becomes a'b, while \n stays as a backslash and an n.
    if (c == '\\' && i + 2 < raw.size()) {
      char n = raw[i + 1];
      if (n == q || n == '\\') {
        out += n;
      } else {
        out += c;
        out += n;
      }
      ++i;
      continue;
    }
    out += c;
  }
  return out;
}

bool Tokens::ContainsVariable() const {
  for (const auto& t : *this) {
    if (t.IsVariable()) return true;
  }
  return false;
}

std::string Tokens::Expression() const {
  std::string out;
  for (size_t i = 0; i < size(); ++i) {
    if (i > 0) out += ' ';
    out += (*this)[i].raw;
  }
  return out;
}

const ExpressionGrammar& AttributeMapExpressionGrammar() {
  static const ExpressionGrammar g{{}, "", false, 1};
  return g;
}
const ExpressionGrammar& BaseExpressionGrammar() {
  static const ExpressionGrammar g{{"on"}, "", false, 3};
  return g;
}
const ExpressionGrammar& ConditionalExpressionGrammar() {
  // List order does not matter, because At keeps the longest match: at "!=" both "!=" and "!"
  // match, and the two-byte one wins. The limit of three applies between "OR" separators, so "a ==
  // b OR c" passes.
  static const ExpressionGrammar g{
      {"not in", "in", "==", "!=", "=!", "=~", "~=", "!~", "~!", "!"}, "OR", true, 3};
  return g;
}
const ExpressionGrammar& DebugExpressionGrammar() {
  static const ExpressionGrammar g{{"element"}, "", false, 1};
  return g;
}
const ExpressionGrammar& EachExpressionGrammar() {
  static const ExpressionGrammar g{{"in"}, "", false, 3};
  return g;
}
const ExpressionGrammar& WithExpressionGrammar() {
  static const ExpressionGrammar g{{"as"}, "", false, 3};
  return g;
}
const ExpressionGrammar& PipeExpressionGrammar() {
  // "from ${x} as y" uses exactly the four tokens allowed.
  static const ExpressionGrammar g{{"from", "as"}, "", true, 4};
  return g;
}

namespace {

bool IsWordByte(unsigned char c) {
  return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_';
}

// Is the first character of an operator a letter, digit or underscore?
bool IsWordOperator(std::string_view op) {
  if (op.empty()) return false;
  size_t len = 0;
  int32_t r = base::DecodeRune(op, 0, len);
  if (r < 0x80) return IsWordByte(static_cast<unsigned char>(op[0]));
  return !base::IsSpaceRune(r);  // non-ASCII letters count as word characters
}

// Length of the white-space run at `pos` (0 when none).
size_t SpaceAt(std::string_view s, size_t pos) {
  size_t i = pos;
  while (i < s.size()) {
    size_t len = 0;
    int32_t r = base::DecodeRune(s, i, len);
    if (r < 0 || !base::IsSpaceRune(r)) break;
    i += len;
  }
  return i - pos;
}

bool AfterSpaceOrStart(std::string_view s, size_t pos) {
  if (pos == 0) return true;
  size_t len = 0;
  int32_t r = base::DecodeRuneBefore(s, pos, len);
  return r >= 0 && base::IsSpaceRune(r);
}

// Length of `op` matched at `pos`, or 0.
size_t MatchOperator(std::string_view s, size_t pos, std::string_view op) {
  if (op.empty()) return 0;
  // Symbolic operators may touch their operands, as in "${a}!=1". Word operators need white space
  // or a text edge on both sides, so "index" is not read as "in".
  if (!IsWordOperator(op)) return s.substr(pos).starts_with(op) ? op.size() : 0;
  if (!AfterSpaceOrStart(s, pos)) return 0;
  size_t i = pos;
  size_t w = 0;
  bool first = true;
  while (w < op.size()) {
    size_t ws = op.find(' ', w);
    std::string_view word = op.substr(w, ws == std::string_view::npos ? op.npos : ws - w);
    if (word.empty()) {
      w = ws + 1;
      continue;
    }
    // The words of one operator may be separated by any run of white space, and the returned
    // length includes it: "not  in" with two spaces gives 3 + 2 + 2 = 7.
    if (!first) {
      size_t sp = SpaceAt(s, i);
      if (sp == 0) return 0;
      i += sp;
    }
    if (!s.substr(i).starts_with(word)) return 0;
    i += word.size();
    first = false;
    if (ws == std::string_view::npos) break;
    w = ws + 1;
  }
  if (i < s.size() && SpaceAt(s, i) == 0) return 0;
  return i - pos;
}

// Holds a view and a reference, so the expression and grammar must outlive it. At keeps no state
// between calls, and the tokens own copies of their text.
struct Reader {
  std::string_view s;
  const ExpressionGrammar& g;

  // Reads the token at `pos` (not white space).
  base::Result<Token> At(size_t pos) const {
    Token t;
    t.start = pos;
    if (s.substr(pos).starts_with("${")) {
      size_t i = variable::FindOutsideQuotes(s, pos + 2, '}');
      if (i == std::string_view::npos) {
        return Error::New("unterminated variable at byte " + std::to_string(pos));
      }
      t.kind = TokenKind::kVariable;
      t.end = i + 1;
      t.raw = std::string(s.substr(pos, t.end - pos));
      return t;
    }
    if (s[pos] == '"' || s[pos] == '\'') {
      if (!g.allow_quoted_literals) {
        return Error::New("quoted literals are not allowed at byte " + std::to_string(pos));
      }
      char q = s[pos];
      size_t i = pos + 1;
      for (; i < s.size(); ++i) {
        // Steps over the escaped byte so that an escaped quote does not end the literal. After a
        // final backslash, i passes the end and the literal is reported as unterminated.
        if (s[i] == '\\') {
          ++i;
        } else if (s[i] == q) {
          break;
        }
      }
      if (i >= s.size()) {
        return Error::New("unterminated quoted literal at byte " + std::to_string(pos));
      }
      t.kind = TokenKind::kLiteral;
      t.quoted = true;
      t.end = i + 1;
      t.raw = std::string(s.substr(pos, t.end - pos));
      return t;
    }
    if (!g.separator.empty()) {
      if (size_t n = MatchOperator(s, pos, g.separator)) {
        t.kind = TokenKind::kDelimiter;
        t.end = pos + n;
        t.raw = std::string(s.substr(pos, n));
        return t;
      }
    }
    size_t best = 0;
    for (const auto& op : g.operators) {
      if (op.empty() || op[0] != s[pos]) continue;
      size_t n = MatchOperator(s, pos, op);
      if (n > best) best = n;
    }
    if (best > 0) {
      t.kind = TokenKind::kOperator;
      t.end = pos + best;
      t.raw = std::string(s.substr(pos, best));
      return t;
    }
    size_t i = pos;
    while (i < s.size()) {
      if (SpaceAt(s, i) > 0) break;
      // A quote ends a plain literal in every grammar: "it's" yields "it", and the next read then
      // fails if quoted literals are not allowed.
      if (i > pos && (s.substr(i).starts_with("${") || s[i] == '"' || s[i] == '\'')) break;
      unsigned char c = static_cast<unsigned char>(s[i]);
      // Only symbolic operators end a literal midway. Under the conditional grammar "a!=b" splits
      // into three tokens, while "a=b" stays whole because a lone "=" is not in the list.
      if (i > pos && !IsWordByte(c)) {
        bool symbolic = false;
        for (const auto& op : g.operators) {
          if (!IsWordOperator(op) && s.substr(i).starts_with(op)) {
            symbolic = true;
            break;
          }
        }
        if (symbolic) break;
      }
      size_t len = 0;
      base::DecodeRune(s, i, len);
      i += len;
    }
    t.kind = TokenKind::kLiteral;
    t.end = i;
    t.raw = std::string(s.substr(pos, i - pos));
    return t;
  }
};

}  // namespace

base::Result<Tokens> TokenizeExpression(std::string_view expression,
                                        const ExpressionGrammar& grammar) {
  Reader reader{expression, grammar};
  Tokens tokens;
  // Empty or blank input gives an empty token list rather than an error, so callers must check the
  // count themselves.
  size_t pos = SpaceAt(expression, 0);
  if (grammar.max_tokens > 0 && grammar.separator.empty()) {
    while (pos < expression.size()) {
      // Without a separator the limit covers the whole expression. It is tested before the next
      // read, so surplus text gives this error even when it is malformed.
      if (static_cast<int>(tokens.size()) >= grammar.max_tokens) {
        return Error::New("expression exceeds maximum of " + std::to_string(grammar.max_tokens) +
                          " tokens");
      }
      auto t = reader.At(pos);
      if (!t.ok()) return t.error();
      pos = t->end;
      tokens.push_back(std::move(*t));
      pos += SpaceAt(expression, pos);
    }
    return tokens;
  }
  // Here the count restarts at each delimiter, which is not counted itself. A limit of zero or
  // less means no limit.
  int in_segment = 0;
  while (pos < expression.size()) {
    auto t = reader.At(pos);
    if (!t.ok()) return t.error();
    if (t->IsDelimiter()) {
      in_segment = 0;
    } else if (++in_segment > grammar.max_tokens && grammar.max_tokens > 0) {
      return Error::New("expression segment exceeds maximum of " +
                        std::to_string(grammar.max_tokens) + " tokens");
    }
    pos = t->end;
    tokens.push_back(std::move(*t));
    pos += SpaceAt(expression, pos);
  }
  return tokens;
}

}  // namespace quolm::templates::directives
