/*
 * Drives the template variable renderer through tables of source text, each paired with the
 * rendered text or the exact error message it must give. JSON fixtures are parsed into template
 * data, and a shared loop renders each source and compares the outcome, so adding a case usually
 * means adding one row. Two variable syntaxes are covered, ${ ... } and the CSS form
 * --qm-var(...), along with functions supplied through lookup tables. Typed resolution, which
 * returns a value instead of text, is checked separately because its rules on literals,
 * surrounding text and missing values differ. Error messages are compared in full, so rewording
 * one in the renderer means updating the rows here.
 */
#include "templates/variable/render.h"

#include <gtest/gtest.h>

#include "data/json.h"

namespace quolm::templates::variable {
namespace {

using data::TemplateData;
using data::Value;

TemplateData Data(std::string_view json) {
  auto d = data::UnmarshalJSON(json);
  // ASSERT macros return without a value and so can't be used in a function that returns one; a
  // malformed fixture is reported with the non-fatal form and the parser's message.
  EXPECT_TRUE(d.ok()) << d.error().message();
  return *d;
}

// The odd entries are deliberate inputs: page.empty and a hold "" to show that an empty string
// counts as no value, meta lists z before a to expose key sorting in the output, and "<x>" exposes
// escaping.
const char kPage[] = R"({
  "page": {"title": "World", "empty": "", "n": 3, "f": 2.5, "yes": true,
           "tags": ["a", "b"], "meta": {"z": 1, "a": "<x>"}, "color": "blue"},
  "a": "", "b": "bee", "x": 1
})";

// Rows are filled by position, so the field order is part of how every table below is written. A
// CSS row that expects success must still pass "" for the error to reach the syntax field.
struct RenderCase {
  std::string source;
  std::string want;        // rendered text when `error` is empty
  // Also selects the kind of check: empty means rendering must succeed, anything else means it
  // must fail with exactly this text.
  std::string error = {};  // expected error message
  int syntax = kDefaultSyntax;
};

// With the default empty tables no functions are registered, yet get(...) still works in the cases
// below, so it doesn't depend on a table.
void RunCases(const std::vector<RenderCase>& cases, const TemplateData& data,
              const FunctionTables& tables = {}) {
  for (const auto& tc : cases) {
    auto r = RenderString(tc.source, data, tc.syntax, tables);
    if (tc.error.empty()) {
      // Fatal, because the next line dereferences the result. It leaves this function at the first
      // such failure, skipping the remaining rows, but the calling test carries on with its next
      // statement.
      ASSERT_TRUE(r.ok()) << tc.source << ": " << r.error().message();
      EXPECT_EQ(*r, tc.want) << tc.source;
    } else {
      ASSERT_FALSE(r.ok()) << tc.source << " rendered " << *r;
      EXPECT_EQ(r.error().message(), tc.error) << tc.source;
    }
  }
}

// When the value missing from a lookup belongs to a map with its own path, the message gains a
// line naming that page. For site.pages.1.content the holder is site.pages.1, whose path is "/";
// list positions count from 1, so .1 is the sole entry. Two failed operands on the same page, as
// in the first row, yield one such line.
TEST(RenderString, AMissingValueOfAnotherPageNamesThatPage) {
  const TemplateData data = Data(R"({
    "page": {"path": "/blog/", "title": "Blog"},
    "post": {"path": "/blog/bare/", "title": "Bare"},
    "item": {"title": "no path"},
    "site": {"pages": [{"path": "/"}]}
  })");
  RunCases(
      {
          {"${ post.summary, post.content }", "",
           "a template variable in ${ post.summary, post.content } didn't return a value\n"
           "  post is the page /blog/bare/"},
          {"${ post.titel }", "",
           "a template variable in ${ post.titel } didn't return a value (did you mean "
           "post.title?)\n  post is the page /blog/bare/"},
          {"${ site.pages.1.content }", "",
           "a template variable in ${ site.pages.1.content } didn't return a value\n"
           "  site.pages.1 is the page /"},
          // The page being rendered, and data that is no page, need no such line.
          {"${ page.content }", "",
           "a template variable in ${ page.content } didn't return a value"},
          {"${ item.content }", "",
           "a template variable in ${ item.content } didn't return a value"},
      },
      data);
}

// Operands are tried left to right and the first with a value wins: in ${ a, b }, a is "" and is
// passed over, giving "bee". A literal '' is different, since it counts as a value and renders as
// nothing. Lists and maps come out as JSON with sorted keys and < and > escaped. A trim marker
// removes all whitespace on its side, newlines included, so "a \n${-x} b" becomes "a1 b". A }
// inside quotes doesn't end the variable.
TEST(RenderString, FallbacksLiteralsAndValueText) {
  RunCases(
      {
          {"Hello ${ page.title }!", "Hello World!"},
          {"", ""},
          {"no variables", "no variables"},
          {"Hello ${ page.empty }!", "",
           "a template variable in Hello ${ page.empty }! didn't return a value"},
          {"${page.missing}", "", "a template variable in ${page.missing} didn't return a value"},
          {"${ page.missing, 'Untitled' }", "Untitled"},
          {"${ a, b }", "bee"},
          {"[${ a, '' }]", "[]"},
          {"${ page.n }|${ page.f }|${ page.yes }", "3|2.5|true"},
          {"${ page.tags }", R"(["a","b"])"},
          {"${ page.meta }", R"({"a":"\u003cx\u003e","z":1})"},
          {"${ page.tags.length() }", "2"},
          {"${ get(page.missing, 3) }", "3"},
          {"${ get(page.missing, 1e21) }", "1e+21"},
          {"${ x, \"q\\\"\\u00e9\" }", "1"},
          {"${ page.missing, \"q\\\"\\u00e9\" }", "q\"\xC3\xA9"},
          {"${ page.missing, 'it\\'s \"x\"' }", "it's \"x\""},
          {"a ${- x -} b", "a1b"},
          {"a \n${-x} b", "a1 b"},
          {"a ${x-}\t b", "a 1b"},
          {"${ '}' , x }", "",
           "invalid variable: invalid keypath: literal fallback must be the final argument"},
      },
      Data(kPage));
}

// These fail on the form of the expression, even where an operand has a value, as x does in ${ x |
// upper }. An open quote hides the closing brace, so ${ a, 'x } is reported as an unterminated
// variable; the CSS row with the same operands has its end marked by the outer quotes and
// therefore reaches the unterminated string error instead.
TEST(RenderString, ParseErrors) {
  RunCases(
      {
          {"${ 'x' }", "", "invalid variable: invalid keypath: fallback requires a keypath"},
          {"${ a, 'x', b }", "",
           "invalid variable: invalid keypath: literal fallback must be the final argument"},
          {"${ 3 }", "", "invalid variable: invalid keypath: fallback requires a keypath"},
          {"${ }", "", "invalid variable: empty variable expression"},
          {"${ x | upper }", "",
           "invalid variable: pipes are not supported; use function(args) syntax"},
          {"${ /* c */ x }", "",
           "invalid variable: comments are not supported in variable expressions: \"/* c */ x\""},
          {"${ a b }", "",
           "invalid variable: invalid keypath: keypath contains whitespace: \"a b\""},
          {"${ a;b }", "", "invalid variable: invalid keypath: invalid keypath \"a;b\""},
          {"${ a./*b }", "",
           "invalid variable: invalid keypath: comments are not supported in variable expressions: "
           "\"a./*b\""},
          {"${ .a }", "", "invalid variable: invalid keypath: invalid keypath \".a\""},
          {"${ a..b }", "", "invalid variable: invalid keypath: invalid keypath \"a..b\""},
          {"${ a.(b) }", "",
           "invalid variable: invalid keypath: nested functions and grouping are not supported: "
           "\"a.(b)\""},
          {"${ a.() }", "",
           "invalid variable: invalid keypath: nested functions and grouping are not supported: "
           "\"a.()\""},
          {"${ f(x) }", "", "invalid variable: function \"f\" not registered"},
          {"${ text(x) }", "", "invalid variable: function \"text\" not registered"},
          {"${ get(x) y }", "", "invalid variable: trailing tokens after function call"},
          {"${ get(x }", "", "invalid variable: missing closing )"},
          {"${ a, }", "", "invalid variable: trailing comma"},
          {"${ a,,b }", "", "invalid variable: empty argument"},
          {"${ a) }", "", "invalid variable: unexpected )"},
          {"${ a, 'x }", "", "unterminated variable: missing closing } in \"${ a, 'x }\""},
          {"--qm-var(\"a, 'x\")", "", "invalid variable: unterminated string", kCSSSyntax},
          {"${ a, null }", "", "invalid variable: unsupported literal \"null\""},
          {"${ a, -Infinity }", "", "invalid variable: unsupported literal \"-Infinity\""},
          {"${ a, 12px }", "", "invalid variable: invalid numeric literal \"12px\""},
          {"${ a, \"\\q\" }", "",
           "invalid variable: invalid string literal: invalid character 'q' in string escape code"},
          {"${ get() }", "", "invalid variable: invalid keypath: at least one keypath is required"},
          {"x ${ a", "", "unterminated variable: missing closing } in \"${ a\""},
          {"${ a, '}' ", "", "unterminated variable: missing closing } in \"${ a, '}' \""},
      },
      Data(kPage));
}

TEST(RenderString, FunctionsFromTables) {
  // Yields "?" when there is no argument or the first isn't a string, so a wrongly passed argument
  // shows up in the output.
  FuncMap upper{{"upper", [](std::span<const Value> args) -> base::Result<Value> {
                   std::string s = !args.empty() && args[0].IsString() ? args[0].AsString() : "?";
                   for (auto& c : s) c = static_cast<char>(toupper(c));
                   return Value(s);
                 }}};
  // Reuses the name "upper" on purpose, to show which table wins when two define the same
  // function.
  FuncMap failing{
      {"upper",
       [](std::span<const Value>) -> base::Result<Value> { return base::Error::New("boom"); }},
      {"nothing", [](std::span<const Value>) -> base::Result<Value> { return Value(); }},
      {"count", [](std::span<const Value> args) -> base::Result<Value> {
         // Returns how many arguments arrived, which reveals whether a missing one is dropped or
         // passed along.
         return Value(static_cast<int64_t>(args.size()));
       }}};
  // The tables hold pointers to the maps, so the maps must outlive the call. Fallback happens
  // before text runs, which is why the literal 'a&b' is escaped too, and a list is written as [a
  // b] rather than JSON. With no operand left to supply a value, the missing value error is
  // raised.
  RunCases(
      {
          {"${ upper(page.title) }", "WORLD"},
          {"${ text(page.meta.a) }", "&lt;x&gt;"},
          {"${ text(page.missing, 'a&b') }", "a&amp;b"},
          {"${ text(page.tags) }", "[a b]"},
          {"${ text(page.missing) }", "",
           "a template variable in ${ text(page.missing) } didn't return a value"},
      },
      Data(kPage), FunctionTables{&upper, &TextFunctions()});
  // The later table takes precedence: "upper" fails with "boom" although the first table has a
  // working one. A function returning a null value is treated as a missing value. The count of 4
  // shows that page.missing still takes up an argument slot.
  RunCases(
      {
          {"${ upper(page.title) }", "", "failed invoking variable function \"upper\": boom"},
          {"${ nothing() }", "", "a template variable in ${ nothing() } didn't return a value"},
          {"${ count() }/${ count('a', x, 2, page.missing) }", "0/4"},
      },
      Data(kPage), FunctionTables{&upper, &failing});
}

// The keypath must be quoted, while the fallback may be bare CSS; its nested parentheses are
// balanced, so rgb(1, 2, 3) survives whole. A quoted fallback loses its quotes. The name must not
// continue a longer identifier, so my--qm-var(...) is left as plain text. Long calls are shortened
// with "..." in messages. The last row shows that an unknown syntax number is rejected even when
// the source has no variable.
TEST(RenderString, CSSSyntax) {
  RunCases(
      {
          {"color: --qm-var('page.color', red);", "color: blue;", "", kCSSSyntax},
          {"color: --qm-var('page.missing', red);", "color: red;", "", kCSSSyntax},
          {"color: --qm-var( \"page.missing\" , 'a b' );", "color: a b;", "", kCSSSyntax},
          {"x: --qm-var('page.missing', rgb(1, 2, 3))", "x: rgb(1, 2, 3)", "", kCSSSyntax},
          {"my--qm-var('page.color')", "my--qm-var('page.color')", "", kCSSSyntax},
          {"--qm-var('page.missing')", "",
           "a template variable in --qm-var('page.missing') didn't return a value", kCSSSyntax},
          {"--qm-var(page.color)", "",
           "invalid variable: invalid --qm-var call: expected quoted argument, found \"p\": "
           "\"--qm-var(page.color)\"",
           kCSSSyntax},
          {"--qm-var(", "",
           "invalid variable: invalid --qm-var call: expected quoted argument, found end of input: "
           "\"--qm-var(\"",
           kCSSSyntax},
          {"--qm-var('a' x)", "",
           "invalid variable: invalid --qm-var call: expected , or ), found \"x\": \"--qm-var('a' "
           "x)\"",
           kCSSSyntax},
          {"--qm-var('a', )", "",
           "invalid variable: invalid --qm-var call: empty fallback value: \"--qm-var('a', )\"",
           kCSSSyntax},
          {"--qm-var('a', 'b' c)", "",
           "invalid variable: invalid --qm-var call: expected ), found \"c\": \"--qm-var('a', 'b' "
           "c)\"",
           kCSSSyntax},
          {"--qm-var('   ')", "",
           "invalid variable: invalid --qm-var call: empty variable expression: \"--qm-var('   "
           "')\"",
           kCSSSyntax},
          {"--qm-var('page.color', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' x", "",
           "invalid variable: invalid --qm-var call: expected ), found \"x\": "
           "\"--qm-var('page.color', 'aaaaaaaaaaaaaaaa...\"",
           kCSSSyntax},
          {"--qm-var('a'", "",
           "invalid variable: invalid --qm-var call: missing closing ): \"--qm-var('a'\"",
           kCSSSyntax},
          {"--qm-var('a", "",
           "invalid variable: invalid --qm-var call: unterminated string: \"--qm-var('a\"",
           kCSSSyntax},
          {"x", "", "invalid variable: unknown syntax 7", 7},
      },
      Data(kPage));
}

// The result keeps its type, so page.tags comes back as a list of two items rather than JSON text.
// Empty strings are passed over here as well: with a equal to "", the third operand supplies
// "World".
TEST(ResolveValue, TypedVariables) {
  TemplateData data = Data(kPage);
  auto tags = ResolveValue("${ page.tags }", data);
  ASSERT_TRUE(tags.ok());
  ASSERT_TRUE(tags->IsList());
  EXPECT_EQ(tags->AsList().items->size(), 2u);
  auto first = ResolveValue("${ page.missing, a, page.title }", data);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->AsString(), "World");
  auto none = ResolveValue("${ page.missing }", data);
  // Unlike RenderString, finding no value is a success here and gives null, so callers must check
  // for null themselves.
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->IsNull());

  struct Case {
    std::string source, error;
  };
  // The source must be exactly one variable with nothing around it, not even a space. Errors from
  // parsing the inside are wrapped in the typed variable prefix, hence the repeated "invalid
  // variable:" in the last row.
  const Case errors[] = {
      {" ${ x }",
       "invalid variable: typed variable \" ${ x }\": expected exactly one ${ ... } variable"},
      {"${ x } ",
       "invalid variable: typed variable \"${ x } \": surrounding literal text is not allowed"},
      {"${- x }",
       "invalid variable: typed variable \"${- x }\": trim markers are not allowed in typed "
       "variables"},
      {"${ x, 'y' }",
       "invalid variable: typed variable \"${ x, 'y' }\": literal operands are not allowed"},
      {"${ x",
       "invalid variable: typed variable \"${ x\": unterminated variable: missing closing } in "
       "\"${ x\""},
      {"${ f(x) }",
       "invalid variable: typed variable \"${ f(x) }\": invalid variable: function \"f\" not "
       "registered"},
  };
  for (const auto& tc : errors) {
    auto r = ResolveValue(tc.source, data);
    ASSERT_FALSE(r.ok()) << tc.source;
    EXPECT_EQ(r.error().message(), tc.error);
  }
}

TEST(RenderString, MissingValueIsIdentifiable) {
  auto r = RenderString("${ nope }", TemplateData(), kDefaultSyntax);
  ASSERT_FALSE(r.ok());
  // Matches on error identity rather than wording, so callers can tell a missing value from a
  // malformed template even though the message text varies with the source.
  EXPECT_TRUE(r.error().Is(ErrMissingValue()));
}

}  // namespace
}  // namespace quolm::templates::variable
