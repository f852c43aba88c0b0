/*
 * Turns a JavaScript module into a plain script that leaves its default export in the variable
 * __pluginMod. A check of the raw lines refuses imports first; then Scanner splits the source into
 * tokens, Rewriter walks them and collects edits, and Transform applies the edits in source order.
 * Tokens, edits and failures all hold byte offsets into the untouched source, so nothing is
 * modified until the final copy. Module loading ends in a PluginError, other problems in a message
 * with line and column.
 */
#include "scripting/transform.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/text.h"
#include "scripting/errors.h"

namespace quolm::scripting {

namespace {

// Where the default export is kept when it is an expression or an anonymous declaration.
constexpr std::string_view kDefaultVariable = "__pluginDefault";

// Deliberately broad: the backslash admits Unicode escapes, "#" private names, and bytes from 0x80
// up any UTF-8 character without decoding it. Digits count as well, so a caller must rule out a
// number before it takes a byte for the start of an identifier.
bool IsIdentifierByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c == '\\' || c == '#' || c >= 0x80;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

enum class TokenKind { kIdentifier, kPunctuator, kString, kTemplate, kRegex, kNumber };

// Covers the bytes [begin, end). An opening bracket and its closing partner carry the same depth,
// which is how the rewriter pairs braces: in "{ a }" both braces have depth 0 and "a" has depth 1.
struct Token {
  TokenKind kind;
  size_t begin;
  size_t end;
  // Nesting of (), [] and {} (template substitutions included) before the token.
  int depth;
};

// An empty text means that nothing has failed. The offset becomes a line and column only when the
// message is built.
struct Failure {
  size_t pos;
  std::string text;
};

// A tokenizer that knows just enough JavaScript to find module syntax outside strings,
// comments, template literals and regular expressions.
class Scanner {
 public:
  explicit Scanner(std::string_view source) : src_(source) {}

  // Tokenizes the whole source; nullopt and `failure` on an unterminated literal or comment.
  std::optional<std::vector<Token>> Run(Failure* failure) {
    std::vector<Token> tokens;
    while (true) {
      SkipSpaceAndComments(failure);
      // Skipping returns no status, so the failure text is the sign of an unterminated comment.
      if (!failure->text.empty()) return std::nullopt;
      if (pos_ >= src_.size()) break;
      size_t begin = pos_;
      char c = src_[pos_];
      // Taken before the token changes the stack, so an opening bracket gets the depth outside it.
      int depth = static_cast<int>(stack_.size());
      TokenKind kind;
      if (c == '"' || c == '\'') {
        if (!ScanString(c, failure)) return std::nullopt;
        kind = TokenKind::kString;
      } else if (c == '`') {
        ++pos_;
        if (!ScanTemplate(failure)) return std::nullopt;
        kind = TokenKind::kTemplate;
      } else if (c == '}' && !stack_.empty() && stack_.back() == '`') {
        // The backtick on the stack marks an open substitution. Inside "${ {a: 1} }" the first
        // closing brace pops the object's "{" and stays a punctuator; the second finds the
        // backtick and resumes the template text.
        stack_.pop_back();
        ++pos_;
        if (!ScanTemplate(failure)) return std::nullopt;
        kind = TokenKind::kTemplate;
        depth = static_cast<int>(stack_.size());
      } else if (IsDigit(c) || (c == '.' && pos_ + 1 < src_.size() && IsDigit(src_[pos_ + 1]))) {
        // Must be tried before the identifier branch, which would accept the digits too.
        ScanNumber();
        kind = TokenKind::kNumber;
      } else if (IsIdentifierByte(static_cast<unsigned char>(c))) {
        while (pos_ < src_.size() && IsIdentifierByte(static_cast<unsigned char>(src_[pos_]))) {
          ++pos_;
        }
        kind = TokenKind::kIdentifier;
      } else if (c == '/' && RegexAllowed(tokens)) {
        if (!ScanRegex(failure)) return std::nullopt;
        kind = TokenKind::kRegex;
      } else {
        ++pos_;
        kind = TokenKind::kPunctuator;
        if (c == '(' || c == '[' || c == '{') {
          stack_.push_back(c);
        } else if (c == ')' || c == ']' || c == '}') {
          // A stray closing bracket is tolerated: the depth stays at 0 and no failure is reported
          // here.
          if (!stack_.empty()) stack_.pop_back();
          // Recomputed after the pop so that the closing bracket matches the depth of its opening
          // one.
          depth = static_cast<int>(stack_.size());
        }
      }
      tokens.push_back(Token{kind, begin, pos_, depth});
    }
    return tokens;
  }

 private:
  void SkipSpaceAndComments(Failure* failure) {
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        ++pos_;
      } else if (src_.compare(pos_, 2, "//") == 0) {
        while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
      } else if (src_.compare(pos_, 2, "/*") == 0) {
        size_t end = src_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) {
          *failure = {pos_, "unterminated comment"};
          return;
        }
        pos_ = end + 2;
      } else if (src_.compare(pos_, 2, "\xC2\xA0") == 0 ||
                 src_.compare(pos_, 3, "\xEF\xBB\xBF") == 0 ||
                 src_.compare(pos_, 3, "\xE2\x80\xA8") == 0 ||
                 src_.compare(pos_, 3, "\xE2\x80\xA9") == 0) {
        // The no-break space takes two bytes in UTF-8; the byte order mark and the line and
        // paragraph separators take three.
        pos_ += src_[pos_] == '\xC2' ? 2 : 3;
      } else {
        return;
      }
    }
  }

  bool ScanString(char quote, Failure* failure) {
    size_t begin = pos_++;
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == '\\') {
        // Steps over the escaped byte too, so an escaped quote does not end the string. After a
        // final backslash the position may lie beyond the end, which stops the loop and reports
        // the literal as unterminated.
        pos_ += 2;
      } else if (c == quote) {
        ++pos_;
        return true;
      } else if (c == '\n' || c == '\r') {
        break;
      } else {
        ++pos_;
      }
    }
    *failure = {begin, "unterminated string literal"};
    return false;
  }

  // Scans template text up to its end or to the next substitution; `pos_` is just past the
  // backtick or the closing brace of a substitution.
  bool ScanTemplate(Failure* failure) {
    // Points at the backtick or closing brace just consumed, where a failure is reported.
    size_t begin = pos_ - 1;
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == '\\') {
        pos_ += 2;
      } else if (c == '`') {
        ++pos_;
        return true;
      } else if (c == '$' && pos_ + 1 < src_.size() && src_[pos_ + 1] == '{') {
        pos_ += 2;
        // A backtick rather than "{" tells Run that the matching brace returns to template text.
        // The literal `a${b}c` thus gives three tokens: "`a${", "b" at depth 1, and "}c`".
        stack_.push_back('`');
        return true;
      } else {
        ++pos_;
      }
    }
    *failure = {begin, "unterminated template literal"};
    return false;
  }

  void ScanNumber() {
    size_t begin = pos_;
    // In hexadecimal "e" is a digit, not an exponent. "1e+5" is one token, while "0xe+1" is three:
    // "0xe", "+" and "1".
    bool hex = src_.compare(begin, 2, "0x") == 0 || src_.compare(begin, 2, "0X") == 0;
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      bool exponent_sign =
          !hex && (c == '+' || c == '-') && (src_[pos_ - 1] == 'e' || src_[pos_ - 1] == 'E');
      if (IsIdentifierByte(static_cast<unsigned char>(c)) || c == '.' || exponent_sign) {
        ++pos_;
      } else {
        break;
      }
    }
  }

  bool ScanRegex(Failure* failure) {
    size_t begin = pos_++;
    // A slash inside a character class does not end the expression: "/[/]/" is one token.
    bool in_class = false;
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == '\n' || c == '\r') break;
      if (c == '\\') {
        pos_ += 2;
        continue;
      }
      ++pos_;
      if (c == '[') in_class = true;
      if (c == ']') in_class = false;
      if (c == '/' && !in_class) {
        // Takes the flags along, so that the "g" in "/a/g" does not become an identifier.
        while (pos_ < src_.size() && IsIdentifierByte(static_cast<unsigned char>(src_[pos_]))) {
          ++pos_;
        }
        return true;
      }
    }
    *failure = {begin, "unterminated regular expression"};
    return false;
  }

  // A slash starts a regular expression unless it follows something that ends an operand.
  bool RegexAllowed(const std::vector<Token>& tokens) const {
    if (tokens.empty()) return true;
    const Token& last = tokens.back();
    std::string_view text = src_.substr(last.begin, last.end - last.begin);
    switch (last.kind) {
      case TokenKind::kPunctuator:
        // After ")" or "]" the slash is read as division, as in "(a + b) / 2"; after other
        // punctuators, "}" included, as the start of an expression.
        return text != ")" && text != "]";
      case TokenKind::kIdentifier:
        // These words are spelled like names but expect an operand next: "return /x/" holds an
        // expression, "total / 2" a division.
        for (std::string_view keyword :
             {"return", "typeof", "instanceof", "in", "of", "new", "delete", "void", "throw",
              "case", "do", "else", "yield", "await"}) {
          if (text == keyword) return true;
        }
        return false;
      default:
        return false;
    }
  }

  std::string_view src_;
  size_t pos_ = 0;
  std::vector<char> stack_;
};

// Replaces the bytes [begin, end) of the source; equal offsets make it a pure insertion.
struct Edit {
  size_t begin;
  size_t end;
  std::string replacement;
};

// Refers to the caller's tokens without copying them, so they must outlive it. Since keywords are
// sought in identifier tokens, the same words in strings, comments or template text have no
// effect.
class Rewriter {
 public:
  Rewriter(std::string_view source, const std::vector<Token>& tokens)
      : src_(source), tokens_(tokens) {}

  // Fills `edits` and the default export; `import_found` for module loading forms.
  bool Run(Failure* failure, bool* import_found) {
    for (size_t i = 0; i < tokens_.size(); ++i) {
      const Token& token = tokens_[i];
      // A word after a dot is a property, as in "a.export", and not module syntax.
      if (token.kind != TokenKind::kIdentifier || FollowsDot(i)) continue;
      std::string_view word = Text(i);
      if (word == "import") {
        // `{ import: x }` is a property name; everything else loads a module.
        if (!(i + 1 < tokens_.size() && Text(i + 1) == ":")) {
          *import_found = true;
          return false;
        }
      } else if (word == "return" && token.depth == 0) {
        *failure = {token.begin, "Top-level return cannot be used inside an ECMAScript module"};
        return false;
      } else if (word == "export" && token.depth == 0) {
        // The walk goes on with the very next token, so "export default import(x)" is still
        // recognized as loading a module. At a greater depth the word is passed over and stays in
        // the code.
        if (!Export(i, failure, import_found)) return false;
      }
    }
    return true;
  }

  const std::vector<Edit>& edits() const { return edits_; }
  const std::string& default_export() const { return default_export_; }

 private:
  std::string_view Text(size_t i) const {
    return src_.substr(tokens_[i].begin, tokens_[i].end - tokens_[i].begin);
  }

  bool FollowsDot(size_t i) const {
    return i > 0 && tokens_[i - 1].kind == TokenKind::kPunctuator && Text(i - 1) == ".";
  }

  bool IsIdentifierAt(size_t i) const {
    return i < tokens_.size() && tokens_[i].kind == TokenKind::kIdentifier;
  }

  // Blanks [begin, end) but keeps its line breaks, so that lines and columns stay in place.
  void Blank(size_t begin, size_t end, std::string prefix = "") {
    std::string replacement = std::move(prefix);
    // The prefix stands in for the first bytes of the range and the rest is blanked. Without a
    // prefix the length is unchanged: the "export " in "export const a" becomes seven spaces.
    for (size_t p = begin + replacement.size(); p < end; ++p) {
      replacement.push_back(src_[p] == '\n' || src_[p] == '\r' ? src_[p] : ' ');
    }
    edits_.push_back(Edit{begin, end, std::move(replacement)});
  }

  // Chooses by the token after "export". A false result stops the whole walk, with either the
  // failure filled in or import_found set, and Transform looks at import_found first.
  bool Export(size_t i, Failure* failure, bool* import_found) {
    if (i + 1 >= tokens_.size()) {
      *failure = {tokens_[i].begin, "Unexpected end of file after \"export\""};
      return false;
    }
    std::string_view next = Text(i + 1);
    // A star re-exports from another module, so it counts as loading one.
    if (next == "*") {
      *import_found = true;
      return false;
    }
    if (next == "{") return ExportClause(i, failure, import_found);
    if (next == "default") return ExportDefault(i, failure);
    if (next == "const" || next == "let" || next == "var" || next == "function" ||
        next == "async" || next == "class") {
      // Removing the keyword leaves an ordinary declaration. Its name is not recorded, because the
      // resulting object carries just the default export.
      Blank(tokens_[i].begin, tokens_[i + 1].begin);
      return true;
    }
    *failure = {tokens_[i + 1].begin, "Unexpected \"" + std::string(next) + "\" after \"export\""};
    return false;
  }

  bool ExportDefault(size_t i, Failure* failure) {
    if (!default_export_.empty()) {
      *failure = {tokens_[i].begin, "Multiple exports with the same name \"default\""};
      return false;
    }
    // Token i is "export" and i + 1 is "default", so the exported item starts here.
    size_t j = i + 2;
    if (j >= tokens_.size()) {
      *failure = {tokens_[i + 1].begin, "Unexpected end of file after \"export default\""};
      return false;
    }
    // Keeps the position of a leading "async" while j moves on to "function"; blanking up to j
    // instead would drop the "async".
    size_t declaration = j;
    if (Text(j) == "async" && j + 1 < tokens_.size() && Text(j + 1) == "function") ++j;
    bool is_function = Text(j) == "function";
    bool is_class = Text(j) == "class";
    if (is_function || is_class) {
      size_t name = j + 1;
      // Steps over the star of a generator, as in "function* items()", to reach its name.
      if (is_function && name < tokens_.size() && Text(name) == "*") ++name;
      // In "class extends Base {}" the word after "class" is a keyword, so the class is anonymous.
      if (IsIdentifierAt(name) && Text(name) != "extends") {
        // A named declaration keeps its hoisting and its local name.
        Blank(tokens_[i].begin, tokens_[declaration].begin);
        // For "export default function greet() {}" the declaration stays as it is and the recorded
        // name is "greet".
        default_export_ = std::string(Text(name));
        return true;
      }
      // An anonymous declaration becomes an expression: end it after its body, so that a
      // following line that starts with "(" or "[" is not read as a call or an index.
      if (!TerminateAfterBody(j)) {
        *failure = {tokens_[j].begin, "Unexpected end of file"};
        return false;
      }
    }
    // Replaces just the two keywords, so "export default 42" becomes "var __pluginDefault = 42".
    Blank(tokens_[i].begin, tokens_[i + 1].end, "var " + std::string(kDefaultVariable) + " =");
    default_export_ = std::string(kDefaultVariable);
    return true;
  }

  // Looks for the first "{" at the keyword's own depth, then the first "}" back at that depth, and
  // inserts a semicolon behind it. Braces in a parameter list lie deeper and are skipped: in
  // "function ({a}) {}" the pattern's brace has depth 1 and the body's has depth 0. Returns false
  // when no complete body is found.
  bool TerminateAfterBody(size_t keyword) {
    int depth = tokens_[keyword].depth;
    for (size_t k = keyword + 1; k < tokens_.size(); ++k) {
      if (Text(k) == "{" && tokens_[k].depth == depth) {
        for (size_t m = k + 1; m < tokens_.size(); ++m) {
          if (Text(m) == "}" && tokens_[m].depth == depth) {
            edits_.push_back(Edit{tokens_[m].end, tokens_[m].end, ";"});
            return true;
          }
        }
        return false;
      }
    }
    return false;
  }

  // export { a, b as c, d as default } — the clause goes; only the default matters.
  bool ExportClause(size_t i, Failure* failure, bool* import_found) {
    size_t j = i + 2;
    while (j < tokens_.size() && Text(j) != "}") {
      // Strings pass because a re-export may quote its names, as in "export { "a" as b } from
      // "m"".
      if (!IsIdentifierAt(j) && tokens_[j].kind != TokenKind::kString) {
        *failure = {tokens_[j].begin, "Unexpected \"" + std::string(Text(j)) + "\""};
        return false;
      }
      std::string_view local = Text(j);
      std::string_view exported = local;
      ++j;
      if (j < tokens_.size() && Text(j) == "as" && j + 1 < tokens_.size()) {
        exported = Text(j + 1);
        j += 2;
      }
      // A string token's text includes its quotes, hence the three spellings. "run as default"
      // records the local name "run", the one that exists in the script.
      if (exported == "default" || exported == "\"default\"" || exported == "'default'") {
        default_export_ = std::string(local);
      }
      if (j < tokens_.size() && Text(j) == ",") ++j;
    }
    // The loop ran out of tokens before the closing brace.
    if (j >= tokens_.size()) {
      *failure = {tokens_[i].begin, "Expected \"}\" to end the export list"};
      return false;
    }
    // With "from" the names belong to another module, so the clause counts as an import.
    if (j + 1 < tokens_.size() && Text(j + 1) == "from") {
      *import_found = true;
      return false;
    }
    // Ends at the brace; a semicolon behind it stays as an empty statement.
    Blank(tokens_[i].begin, tokens_[j].end);
    return true;
  }

  std::string_view src_;
  const std::vector<Token>& tokens_;
  std::vector<Edit> edits_;
  std::string default_export_;
};

// Keeps messages short: beyond 120 bytes the path is cut and an ellipsis added before quoting.
std::string QuotedPath(std::string_view path) {
  if (path.size() <= 120) return base::Quote(path);
  return base::Quote(std::string(path.substr(0, 120)) + "\xE2\x80\xA6");
}

base::Error TransformFailure(std::string_view source, std::string_view path,
                             const Failure& failure) {
  // Both counts start at 1, and columns count UTF-8 characters, since continuation bytes
  // (10xxxxxx) are skipped. With a line feed and then "é" before the failure, the result is 2:2,
  // although "é" takes two bytes.
  int line = 1;
  int column = 1;
  for (size_t p = 0; p < failure.pos && p < source.size(); ++p) {
    if (source[p] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(source[p]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return base::Error::New("scripting: " + std::string(kTransformName) + " transform " +
                          QuotedPath(path) + " failed (line " + std::to_string(line) + ":" +
                          std::to_string(column) + "): " + failure.text);
}

// The line-start patterns "(?m)^\s*import\s" and "(?m)^\s*export\s.+\sfrom\s", checked on
// the raw text before anything else (they also catch imports in strings and comments).
bool HasImportLine(std::string_view source) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  size_t start = 0;
  while (start <= source.size()) {
    size_t end = source.find('\n', start);
    if (end == std::string_view::npos) end = source.size();
    std::string_view line = source.substr(start, end - start);
    size_t p = 0;
    while (p < line.size() && is_space(line[p])) ++p;
    std::string_view rest = line.substr(p);
    // \s* before "import" may span lines; an import at the start of any line is found anyway.
    auto keyword_then_space = [&](std::string_view keyword) {
      return rest.size() > keyword.size() && rest.substr(0, keyword.size()) == keyword &&
             is_space(rest[keyword.size()]);
    };
    if (keyword_then_space("import")) return true;
    if (end < source.size() && rest == "import") return true;  // the \s is the line break
    if (keyword_then_space("export")) {
      // ".+" does not cross lines; "\sfrom\s" may end with the line break.
      std::string_view tail = rest.substr(7);
      for (size_t f = tail.find("from"); f != std::string_view::npos;
           f = tail.find("from", f + 1)) {
        // At least one character and a space must come before "from". In "export * from x" the
        // tail is "* from x", so f is 2 and the line matches.
        if (f < 2 || !is_space(tail[f - 1])) continue;
        size_t after = f + 4;
        // When "from" ends the line, the line break serves as the space, so the last line of a
        // source without one does not match.
        if (after < tail.size() ? is_space(tail[after]) : end < source.size()) return true;
      }
    }
    if (end == source.size()) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

base::Result<std::string> Transform(std::string_view source, std::string_view path) {
  PluginError import_error{"import", std::string(path)};
  // Runs before the scanner, so an import line is reported as such even if the source also has an
  // unterminated literal.
  if (HasImportLine(source)) return import_error.ToError();
  Failure failure;
  Scanner scanner(source);
  std::optional<std::vector<Token>> tokens = scanner.Run(&failure);
  if (!tokens) return TransformFailure(source, path, failure);
  Rewriter rewriter(source, *tokens);
  bool import_found = false;
  if (!rewriter.Run(&failure, &import_found)) {
    // For module loading the failure has no text, so this case must be told apart first.
    if (import_found) return import_error.ToError();
    return TransformFailure(source, path, failure);
  }
  std::vector<Edit> edits = rewriter.edits();
  // Edits are not always collected in source order: for an anonymous default function the
  // semicolon after the body is added before the blanking of "export default". The copy below
  // needs ascending offsets, or the length edit.begin - copied would wrap around.
  std::sort(edits.begin(), edits.end(),
            [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
  std::string code;
  code.reserve(source.size() + 64);
  size_t copied = 0;
  for (const Edit& edit : edits) {
    code.append(source.substr(copied, edit.begin - copied));
    code.append(edit.replacement);
    // Everything before this offset has been written or replaced.
    copied = edit.end;
  }
  code.append(source.substr(copied));
  // The line break keeps a "//" comment on the last line from swallowing the assignment, and
  // adding at the end leaves earlier line numbers alone. With "greet" recorded the line reads "var
  // __pluginMod = { default: greet };". Without a default export the object stays empty and the
  // transform still succeeds.
  code.append("\nvar __pluginMod = {");
  if (!rewriter.default_export().empty())
    code.append(" default: ").append(rewriter.default_export()).append(" ");
  code.append("};");
  return code;
}

}  // namespace quolm::scripting
