/*
 * Covers the expression tokenizer and the qm-with modifier. The first tests run TokenizeExpression
 * with the grammars of the different directives, compare the tokens as compact text, and check
 * limits, byte positions and unquoting. The later ones apply qm-with attributes to an element
 * through ScopedData, which returns a new scope, and through Bindings, which reports only an
 * error.
 */
#include "templates/directives/tokens.h"

#include <gtest/gtest.h>

#include "data/json.h"
#include "document/parse.h"
#include "templates/directives/with.h"

namespace quolm::templates::directives {
namespace {

// Writes tokens as "kind:raw" pairs, so "a==b" becomes "L:a O:== L:b". The letters are indexed by
// the numeric value of the kind, so they must stay in the order of that enum.
std::string Kinds(const Tokens& tokens) {
  std::string out;
  for (const auto& t : tokens) {
    if (!out.empty()) out += ' ';
    out += "LVOD"[static_cast<int>(t.kind)];
    out += ":" + t.raw;
  }
  return out;
}

TEST(Tokenize, GrammarsSplitAsExpected) {
  struct Case {
    std::string expr;
    const ExpressionGrammar* grammar;
    std::string want;
  };
  // Symbols such as "==" split without spaces, but word operators must stand alone: "xin" and
  // "notin" stay literals. "not   in" is one operator that keeps its inner spaces. A closing brace
  // inside quotes does not end a variable.
  const Case cases[] = {
      {"item in ${ page.items }", &EachExpressionGrammar(), "L:item O:in V:${ page.items }"},
      {"a==b", &ConditionalExpressionGrammar(), "L:a O:== L:b"},
      {"x not   in y", &ConditionalExpressionGrammar(), "L:x O:not   in L:y"},
      {"xin y", &ConditionalExpressionGrammar(), "L:xin L:y"},
      {"!${ a }", &ConditionalExpressionGrammar(), "O:! V:${ a }"},
      {"a != 'x y' OR b", &ConditionalExpressionGrammar(), "L:a O:!= L:'x y' D:OR L:b"},
      {"${ a } as b", &WithExpressionGrammar(), "V:${ a } O:as L:b"},
      {"${ '}' }x", &WithExpressionGrammar(), "V:${ '}' } L:x"},
      {"   ", &WithExpressionGrammar(), ""},
      {"from 'main p' as text", &PipeExpressionGrammar(), "O:from L:'main p' O:as L:text"},
      {"notin x", &ConditionalExpressionGrammar(), "L:notin L:x"},
  };
  for (const auto& tc : cases) {
    auto t = TokenizeExpression(tc.expr, *tc.grammar);
    ASSERT_TRUE(t.ok()) << tc.expr << ": " << t.error().message();
    EXPECT_EQ(Kinds(*t), tc.want) << tc.expr;
  }
}

TEST(Tokenize, Errors) {
  struct Case {
    std::string expr;
    const ExpressionGrammar* grammar;
    std::string error;
  };
  // Positions count bytes from 0 and name the start of the offending token: in "${ a } as 'b'" the
  // quote is byte 10. For conditions the limit holds for each part between logical operators: "a
  // == b c" has four tokens where three are allowed, while "a != 'x y' OR b" above passes with
  // five in all.
  const Case cases[] = {
      {"${ a } as 'b'", &WithExpressionGrammar(), "quoted literals are not allowed at byte 10"},
      {"${ a } as b c", &WithExpressionGrammar(), "expression exceeds maximum of 3 tokens"},
      {"x ${ a", &WithExpressionGrammar(), "unterminated variable at byte 2"},
      {"a == 'b", &ConditionalExpressionGrammar(), "unterminated quoted literal at byte 5"},
      {"a == b c OR d", &ConditionalExpressionGrammar(),
       "expression segment exceeds maximum of 3 tokens"},
  };
  for (const auto& tc : cases) {
    auto t = TokenizeExpression(tc.expr, *tc.grammar);
    ASSERT_FALSE(t.ok()) << tc.expr;
    EXPECT_EQ(t.error().message(), tc.error);
  }
}

TEST(Tokenize, UnquotedAndPositions) {
  auto t = TokenizeExpression(R"(a == 'it\'s \\ \n')", ConditionalExpressionGrammar());
  ASSERT_TRUE(t.ok());
  // Only the escaped quote and the escaped backslash are resolved; "\n" stays a backslash and an
  // n.
  EXPECT_EQ((*t)[2].Unquoted(), R"(it's \ \n)");
  EXPECT_EQ((*t)[1].start, 2u);
  // end is exclusive: "==" occupies bytes 2 and 3.
  EXPECT_EQ((*t)[1].end, 4u);
  EXPECT_TRUE(t->ContainsVariable() == false);
  EXPECT_EQ(t->Expression(), R"(a == 'it\'s \\ \n')");
}

TEST(WithModifier, BindsTypedValuesInOrder) {
  auto arena = document::Arena::Create();
  // The second attribute reads author, which only the first one binds, so the attributes must be
  // applied in the order written.
  auto nodes = document::ParseFragment(
      R"(<p qm-with="${ page.author } as author" data-qm-with="${ author.name } as name"></p>)",
      nullptr, *arena);
  ASSERT_TRUE(nodes.ok());
  auto data = *data::UnmarshalJSON(R"({"page": {"author": {"name": "Ada"}}})");
  auto scoped = ScopedData(nodes->front(), data, false);
  ASSERT_TRUE(scoped.ok()) << scoped.error().message();
  EXPECT_EQ(scoped->Get("name").AsString(), "Ada");
  EXPECT_TRUE(data.Get("name").IsNull());  // the caller's map is untouched
  // In strict mode author comes out null without an error. Get also returns null for a name that
  // is not there, so only Find can show that name was bound.
  auto strict = ScopedData(nodes->front(), data, true);
  ASSERT_TRUE(strict.ok());
  EXPECT_TRUE(strict->Get("author").IsNull());
  EXPECT_TRUE(strict->Find("name") != nullptr);  // bound, to null
}

TEST(WithModifier, ValidationMessages) {
  struct Case {
    std::string value, error;
  };
  // "each" is refused as a name and "1x" is not a valid one. The quoted name is already rejected
  // by the tokenizer, so its message lacks the qm-with prefix.
  const Case cases[] = {
      {"${ a } as each", "invalid \"qm-with\" modifier: qm-with: invalid binding \"each\""},
      {"${ a } as 1x", "invalid \"qm-with\" modifier: qm-with: invalid binding \"1x\""},
      {"a as b",
       "invalid \"qm-with\" modifier: qm-with: expected template variable ${ ... } as the first "
       "token"},
      {"${ a } b c", "invalid \"qm-with\" modifier: qm-with: expected \"as\" operator, got \"b\""},
      {"${ a } as",
       "invalid \"qm-with\" modifier: qm-with: invalid syntax (expected \"${ variable } as "
       "binding\", got \"${ a } as\")"},
      {"${ a } as 'b'", "quoted literals are not allowed at byte 10"},
  };
  for (const auto& tc : cases) {
    auto arena = document::Arena::Create();
    document::Node* p = arena->NewElement("p");
    // The attribute is set on a node built by hand, so the value reaches Bindings without passing
    // through the HTML parser.
    p->mutable_attributes().push_back({"", "qm-with", tc.value});
    auto data = data::TemplateData::New();
    EXPECT_EQ(Bindings(p, data, false).message(), tc.error) << tc.value;
  }
}

}  // namespace
}  // namespace quolm::templates::directives
