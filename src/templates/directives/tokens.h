// The tokenizer shared by directive attribute values: literals, quoted literals, `${ ... }`
// variables, operators and separators, bounded per grammar.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quolm::templates::directives {

enum class TokenKind : uint8_t {
  kLiteral = 0,
  kVariable = 1,
  kOperator = 2,
  kDelimiter = 3,
};

struct Token {
  TokenKind kind = TokenKind::kLiteral;
  std::string raw;
  bool quoted = false;
  size_t start = 0;
  size_t end = 0;

  bool IsVariable() const { return kind == TokenKind::kVariable; }
  bool IsOperand() const { return kind == TokenKind::kLiteral || kind == TokenKind::kVariable; }
  bool IsOperator() const { return kind == TokenKind::kOperator; }
  bool IsDelimiter() const { return kind == TokenKind::kDelimiter; }
  // The raw text, or for a quoted literal the text between the quotes, where a backslash
  // before the quote character or before a backslash stands for that character.
  std::string Unquoted() const;
};

struct Tokens : std::vector<Token> {
  using std::vector<Token>::vector;
  bool ContainsVariable() const;
  // The raw texts joined by single spaces.
  std::string Expression() const;
};

struct ExpressionGrammar {
  std::vector<std::string> operators;
  std::string separator;
  bool allow_quoted_literals = false;
  int max_tokens = 0;
};

const ExpressionGrammar& AttributeMapExpressionGrammar();
const ExpressionGrammar& BaseExpressionGrammar();
const ExpressionGrammar& ConditionalExpressionGrammar();
const ExpressionGrammar& DebugExpressionGrammar();
const ExpressionGrammar& EachExpressionGrammar();
const ExpressionGrammar& WithExpressionGrammar();
const ExpressionGrammar& PipeExpressionGrammar();

base::Result<Tokens> TokenizeExpression(std::string_view expression,
                                        const ExpressionGrammar& grammar);

}  // namespace quolm::templates::directives
