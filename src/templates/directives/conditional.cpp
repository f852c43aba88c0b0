/*
 * Decides whether an element is shown, from the conditions in its attributes. `Process` collects
 * the condition attributes and requires all of them to hold; within one attribute the value is
 * split into tokens, parsed into OR-joined statements and evaluated left to right until one is
 * true. Comparisons work on text, whether an operand is a variable, a quoted literal or a bare
 * word. A false result hides the element and, in tidy mode, removes it. Syntax errors surface
 * before any statement of that attribute is evaluated, as parsing covers the whole value first.
 */
#include <re2/re2.h>

#include <array>
#include <memory>
#include <span>

#include "base/escape.h"
#include "base/fold.h"
#include "base/space.h"
#include "base/text.h"
#include "data/json.h"
#include "data/template_data.h"
#include "document/helpers.h"
#include "files/regexp.h"
#include "templates/directives/directives.h"
#include "templates/directives/tokens.h"
#include "templates/variable/expression.h"
#include "templates/variable/render.h"

namespace quolm::templates::directives {

using base::Error;
using base::Quote;
using data::Value;

namespace {

// The views point into the token strings, so a statement must not outlive the `Tokens` it was
// parsed from.
struct Statement {
  std::string_view lhs;
  // Normalized: "", "!", "==", "!=", "=~", "!~", "in" or "not in".
  std::string_view op;
  // For the operators "" and "!" the single variable is held here and `lhs` stays empty.
  std::string_view rhs;
};

// The OR-list of one attribute. Nearly every condition has one or two statements, so the first
// eight live inline and parsing allocates no list for them.
class Statements {
 public:
  void Add(const Statement& s) {
    if (count_ < inline_.size()) {
      inline_[count_] = s;
    } else {
      overflow_.push_back(s);
    }
    ++count_;
  }
  size_t size() const { return count_; }
  const Statement& operator[](size_t i) const {
    // Index 8, the ninth statement, is `overflow_[0]`.
    return i < inline_.size() ? inline_[i] : overflow_[i - inline_.size()];
  }

 private:
  std::array<Statement, 8> inline_{};
  std::vector<Statement> overflow_;
  size_t count_ = 0;
};

bool IsCompleteVariable(std::string_view text) {
  if (!text.starts_with("${")) return false;
  auto var = variable::ScanVariable(text, 0);
  // The scan must end at the last character: `${a}` passes, while `${a}b` stops at 4 of 5 and
  // fails.
  return var.ok() && var->end == text.size();
}

Error WhitespaceError() {
  return Error::New(
      "conditional binary operators require whitespace-separated left and right operands");
}

base::Result<Statement> ParseStatement(std::span<const Token> group) {
  Statement s;
  if (group.size() == 1) {
    if (!IsCompleteVariable(group[0].raw)) {
      return Error::New("qm-if directives require at least one ${ ... } template variable");
    }
    s.rhs = group[0].raw;
    return s;
  }
  if (group.size() == 2) {
    // A negated variable is the one form with two tokens; an operator that lacks an operand ends
    // in the white space error.
    if (!group[0].IsOperator() || group[0].raw != "!" || !IsCompleteVariable(group[1].raw)) {
      return WhitespaceError();
    }
    s.op = "!";
    s.rhs = group[1].raw;
    return s;
  }
  if (group.size() != 3 || !group[1].IsOperator()) return WhitespaceError();
  std::string_view op = group[1].raw;
  if (op == "==" || op == "!=" || op == "=~" || op == "!~" || op == "in") {
    s.op = op;
  } else if (op == "=!") {
    // Swapped spellings are mapped to the normal operator here, so that `EvaluateStatement` has
    // one form of each to handle.
    s.op = "!=";
  } else if (op == "~!") {
    s.op = "!~";
  } else if (op == "~=") {
    s.op = "=~";
  } else if (op.starts_with("not")) {
    s.op = "not in";  // the raw text may hold any white space between the words
  } else {
    return WhitespaceError();
  }
  s.lhs = group[0].raw;
  s.rhs = group[2].raw;
  return s;
}

// Splits the tokens at delimiters and parses the runs between them. One leading delimiter is
// allowed, but an empty run or a trailing delimiter is an error. For the tokens a, D, b, with D a
// delimiter, the runs start at 0 and 2, and i = 4 then ends the loop.
Error ParseConditionalExpression(const Tokens& tokens, Statements& out) {
  Error or_error = Error::New("conditional OR must be followed by a statement");
  size_t i = 0;
  if (!tokens.empty() && tokens[0].IsDelimiter()) ++i;
  if (i == tokens.size()) return or_error;
  while (i < tokens.size()) {
    size_t end = i;
    while (end < tokens.size() && !tokens[end].IsDelimiter()) ++end;
    if (end == i) return or_error;
    auto s = ParseStatement(std::span<const Token>(tokens).subspan(i, end - i));
    if (!s.ok()) return s.error();
    out.Add(*s);
    // Without this check the loop would end without noticing a dangling delimiter: the tokens a, D
    // give end = 1, and i would become 2, the size.
    if (end < tokens.size() && end + 1 == tokens.size()) return or_error;
    i = end + 1;
  }
  return Error();
}

// Decodes a complete quoted literal: double quotes by the JSON string rules; single quotes
// alike, except that a double quote stands for itself and \' for a single quote.
base::Result<std::string> DecodeQuotedLiteral(std::string_view literal) {
  const char quote = literal.front();
  // Drops the quotes; `RenderOperand` has checked with `IsCompleteQuotedLiteral` that both are
  // there.
  const std::string_view inner = literal.substr(1, literal.size() - 2);
  auto invalid = [](const std::string& detail) {
    return Error::New("invalid string literal: " + detail);
  };
  std::string out;
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (static_cast<unsigned char>(c) < 0x20) {
      return invalid("invalid character " + base::QuoteChar(c) + " in string literal");
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 1 >= inner.size()) {
      if (quote == '\'') return Error::New("unterminated string escape");
      return invalid("unexpected end of JSON input");
    }
    const char e = inner[++i];
    if (std::optional<char> plain = base::UnescapeLetter(e)) {
      out += *plain;
    } else if (e == 'u') {
      size_t used = base::AppendUnicodeEscape(inner, i + 1, out);
      if (used == 0) return invalid("invalid character in \\u hexadecimal escape");
      // i stands on the "u", so adding the count consumed leaves it on the last consumed
      // character, and the loop's ++i moves past that: with the "u" at 1 and 4 used, i becomes 5
      // and then 6.
      i += used;
    } else if (quote == '\'' && e == '\'') {
      out += '\'';
    } else {
      return invalid("invalid character " + base::QuoteChar(e) + " in string escape code");
    }
  }
  return out;
}

// True when `text` opens with a quote whose matching unescaped quote is its last character.
bool IsCompleteQuotedLiteral(std::string_view text) {
  if (text.size() < 2 || (text.front() != '"' && text.front() != '\'')) return false;
  for (size_t i = 1; i < text.size(); ++i) {
    // Steps over the escaped character, so that `'a\'` has no closing quote and is refused.
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == text.front()) {
      return i == text.size() - 1;
    }
  }
  return false;
}

// Turns one comparison operand into text. The order of the tests matters: a complete variable is
// rendered, any other text with `${` is refused even inside quotes, a complete literal is decoded,
// a stray quote is refused, and what remains is a bare word taken as it stands.
base::Result<std::string> RenderOperand(std::string_view operand, const data::TemplateData& data,
                                        const variable::FunctionTables& plugins) {
  if (IsCompleteVariable(operand)) {
    auto text = variable::RenderString(operand, data, variable::kDefaultSyntax, plugins);
    // A missing variable compares as empty text, so `${x} == ''` holds when x is missing; other
    // render errors are passed on.
    if (!text.ok() && text.error().Is(variable::ErrMissingValue())) return std::string();
    return text;
  }
  if (operand.find("${") != std::string_view::npos) {
    return Error::New("comparison template operands must be complete ${ ... } expressions");
  }
  if (IsCompleteQuotedLiteral(operand)) return DecodeQuotedLiteral(operand);
  if (operand.find_first_of("\"'") != std::string_view::npos) {
    return Error::New("comparison quoted literals must be complete strings");
  }
  return std::string(operand);
}

// The common text form for membership tests: null becomes empty text, a string stays unquoted and
// other values are encoded as JSON, so the boolean true equals the word true.
base::Result<std::string> ValueText(const Value& v) {
  if (v.IsNull()) return std::string();
  if (v.IsString()) return v.AsString();
  return data::EncodeJSON(v);
}

// Gives the texts to look for on the left of `in`. A list contributes one text per item, so one
// item in common with the right side is enough; an empty list contributes none and is never a
// member. A variable that fails to resolve is not an error yet: it falls through to
// `RenderOperand`, where a missing value becomes one empty text.
base::Result<std::vector<std::string>> MembershipOperandValues(
    std::string_view operand, const data::TemplateData& data,
    const variable::FunctionTables& plugins) {
  std::vector<std::string> out;
  if (IsCompleteVariable(operand)) {
    auto value = variable::ResolveValue(operand, data);
    if (value.ok()) {
      if (value->IsList()) {
        if (value->AsList().items != nullptr) {
          for (const Value& item : *value->AsList().items) {
            auto text = ValueText(item);
            if (!text.ok()) return text.error();
            out.push_back(std::move(*text));
          }
        }
        return out;
      }
      auto text = ValueText(*value);
      if (!text.ok()) return text.error();
      out.push_back(std::move(*text));
      return out;
    }
  }
  auto text = RenderOperand(operand, data, plugins);
  if (!text.ok()) return text.error();
  out.push_back(std::move(*text));
  return out;
}

base::Result<bool> EvaluateMembership(const Statement& s, const data::TemplateData& data,
                                      const variable::FunctionTables& plugins) {
  if (!IsCompleteVariable(s.rhs)) {
    return Error::New("the right operand of in must be one typed ${ ... } template variable");
  }
  auto right = variable::ResolveValue(s.rhs, data);
  if (!right.ok()) return right.error();
  // Null and maps count as having no members, so `in` is false and `not in` true, and the left
  // operand is not resolved. Other values that are not lists are errors.
  if (right->IsNull() || right->IsMap() || right->IsAnyKeyMap()) return false;
  if (!right->IsList()) {
    return Error::New("the right operand of in must resolve to a slice, got " +
                      std::string(data::KindName(*right)));
  }
  auto left = MembershipOperandValues(s.lhs, data, plugins);
  if (!left.ok()) return left.error();
  const auto& items = right->AsList().items;
  if (items == nullptr) return false;
  for (const Value& item : *items) {
    auto text = ValueText(item);
    if (!text.ok()) return text.error();
    for (const std::string& l : *left) {
      if (l == *text) return true;
    }
  }
  return false;
}

base::Result<bool> EvaluateStatement(const Statement& s, const data::TemplateData& data,
                                     const variable::FunctionTables& plugins) {
  if (s.op.empty() || s.op == "!") {
    auto value = variable::ResolveValue(s.rhs, data);
    if (!value.ok()) return value.error();
    // The comparison flips the result for "!": a truthy value gives true != true, which is false.
    return data::IsTruthy(*value) != (s.op == "!");
  }
  if (s.op == "in" || s.op == "not in") {
    auto member = EvaluateMembership(s, data, plugins);
    if (!member.ok()) return member.error();
    return *member != (s.op == "not in");
  }
  auto left = RenderOperand(s.lhs, data, plugins);
  if (!left.ok()) return left.error();
  auto right = RenderOperand(s.rhs, data, plugins);
  if (!right.ok()) return right.error();
  if (s.op == "==") return *left == *right;
  if (s.op == "!=") return *left != *right;
  const bool negated = s.op == "!~";
  // An empty pattern matches any text, so without this line two empty operands would count as a
  // match; here =~ is false and !~ is true.
  if (left->empty() && right->empty()) return negated;
  auto re = files::CompiledRegexp(*right);
  if (!re.ok()) {
    return Error::New("invalid regular expression " + Quote(*right) + ": " + re.error().message());
  }
  // The match may lie anywhere in the text: the pattern `post` matches `blog-post`, while `^post`
  // does not.
  return RE2::PartialMatch(*left, **re) != negated;
}

// Evaluates one attribute's value: true when any of its statements holds.
base::Result<bool> EvaluateConditional(std::string_view expression, const data::TemplateData& data,
                                       const variable::FunctionTables& plugins) {
  if (base::TrimSpace(expression).empty()) {
    return Error::New("qm-if directives require a non-empty conditional expression");
  }
  auto tokens = TokenizeExpression(expression, ConditionalExpressionGrammar());
  if (!tokens.ok()) return tokens.error();
  Statements statements;
  if (Error e = ParseConditionalExpression(*tokens, statements)) return e;
  for (size_t i = 0; i < statements.size(); ++i) {
    auto result = EvaluateStatement(statements[i], data, plugins);
    if (!result.ok()) return result.error();
    // Later statements are not evaluated, so an invalid regular expression in one of them raises
    // no error once an earlier statement holds.
    if (*result) return true;
  }
  return false;
}

// Reuses an existing `hidden` attribute, so that the element does not end up with two.
void SetHidden(Node* element) {
  for (auto& a : element->mutable_attributes()) {
    if (a.key == "hidden") {
      a.value = "true";
      return;
    }
  }
  element->mutable_attributes().push_back({"", "hidden", "true"});
}

}  // namespace

Error ConditionalDirective::Process(Document& doc, Node* element, data::TemplateData& data,
                                    data::TemplateData&, std::ostream&) const {
  if (element == nullptr || !element->IsElement()) return Error();
  std::vector<std::string> forms = Attributes(doc.strict_mode);
  document::Keys keys(forms.begin(), forms.end());
  std::vector<document::Attribute> conditions = document::GetAttributes(element, keys);
  if (conditions.empty()) return Error();
  const variable::FunctionTables plugins{doc.plugins.get()};

  for (const document::Attribute& attr : conditions) {
    auto result = EvaluateConditional(attr.value, data, plugins);
    if (!result.ok()) {
      return Error::Wrapped("failed evaluating directive attribute " + Quote(attr.key) + "=" +
                                Quote(attr.value) + ":\n" + document::ElementString(element) +
                                "\n" + result.error().message(),
                            result.error());
    }
    // The first false condition decides, and the attributes after it are not evaluated.
    if (!*result) {
      SetHidden(element);
      if (doc.tidy_mode) document::RemoveElement(element);
      return Error();
    }
  }

  // All conditions held. Tidy mode strips the condition attributes; otherwise they stay and
  // `hidden` is dropped, so an element that arrives hidden is shown.
  auto& attributes = element->mutable_attributes();
  if (doc.tidy_mode) {
    std::erase_if(attributes, [&](const document::Attribute& a) {
      for (const auto& c : conditions) {
        if (base::EqualFold(a.key, c.key)) return true;
      }
      return false;
    });
  } else {
    std::erase_if(attributes, [](const document::Attribute& a) { return a.key == "hidden"; });
  }
  return Error();
}

}  // namespace quolm::templates::directives
