/*
 * Renders small elements with qm-if conditions and checks whether they are kept, hidden or
 * rejected. Statements sends one expression at a time through Shown, which reduces the tidy output
 * to "shown" or "hidden". Errors takes the error message apart, and the remaining tests look at
 * the hidden attribute, at functions called in operands and at several threads rendering at once.
 * All of them read the same constant JSON data.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/text.h"
#include "templates/directives/apply_render.h"

namespace quolm::templates::directives {
namespace {

using testing::Output;

// Holds values that are easily confused: false beside "false", 0 beside "", null beside a missing
// name. The list nums mixes types because membership is decided by text.
constexpr std::string_view kData = R"h({
  "t": true, "f": false, "s": "", "zero": 0, "sfalse": "false", "nul": null,
  "empty_list": [], "empty_map": {}, "map": {"a": 1},
  "tags": ["news", "go"], "featured": ["rust", "go"], "nums": [3, true, null],
  "layout": "post", "lang": "en-GB", "count": 3, "str": "abc"
})h";

// The expression is placed in a double-quoted attribute, so its own double quotes must be written
// as character references. The parser turns them back, and the directive sees the original text.
std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '"' ? std::string("&quot;") : std::string(1, c);
  return out;
}

// In tidy mode a kept element loses its condition and a failed one disappears.
std::string Shown(std::string_view expression) {
  std::string out = Output("<p qm-if=\"" + Escape(expression) + "\">x</p>", kData, {.tidy = true});
  if (out == "<p>x</p>") return "shown";
  if (out.empty()) return "hidden";
  // Other output, such as an error text, is passed on so that the failed comparison prints it.
  return out;
}

TEST(Conditional, Statements) {
  struct Case {
    std::string expression;
    bool shown;
  };
  // Some cases rest on details. In "${ s, t }" the empty s gives way to t. The operators =! and ~=
  // mean the same as != and =~. A list on the left of in matches when one of its items is in the
  // right one: tags and featured share "go". A missing value is found in nums because its empty
  // text equals that of the null item. A leading OR is accepted, while Errors shows that a
  // trailing one is not.
  const Case cases[] = {
      // Truthiness: missing, false, "", empty list and empty map are false; 0 and "false" not.
      {"${ t }", true},
      {"${ f }", false},
      {"${ missing }", false},
      {"${ s }", false},
      {"${ nul }", false},
      {"${ empty_list }", false},
      {"${ empty_map }", false},
      {"${ zero }", true},
      {"${ sfalse }", true},
      {"${ s, t }", true},
      {"! ${ tags }", false},
      {"!${ empty_list }", true},
      // Comparisons of rendered text.
      {"${ layout } == 'post' OR ${ layout } == 'article'", true},
      {"${ layout } == \"article\" OR ${ layout } == post", true},
      {"${ layout } != post", false},
      {"${ layout } =! post", false},
      {"${ layout }==${ layout }", true},
      {"${ count } == 3", true},
      {"${ t } == true", true},
      {"${ missing } == ''", true},
      {"${ layout } == 'p\\u006fst'", true},
      {"${ layout } == 'it\\'s'", false},
      {"OR ${ t }", true},
      // Past the eight statements held inline.
      {"${ f } OR ${ f } OR ${ f } OR ${ f } OR ${ f } OR ${ f } OR ${ f } OR ${ f } OR ${ f } "
       "OR ${ t }",
       true},
      {"${ f } OR ${ f } OR ${ f } OR ${ f } OR ${ f } OR ${ f } OR ${ f } OR ${ f } OR ${ f }",
       false},
      // Regular expressions, unanchored; both texts empty: no match.
      {"${ lang } =~ ^en", true},
      {"${ lang } ~= ^fr", false},
      {"${ lang } !~ ^fr", true},
      {"${ lang } ~! GB", false},
      {"${ lang } =~ '-G'", true},
      {"${ missing } =~ ''", false},
      {"${ missing } !~ ''", true},
      // Membership by text.
      {"'news' in ${ tags }", true},
      {"rust in ${ tags }", false},
      {"${ tags } in ${ featured }", true},
      {"${ count } in ${ nums }", true},
      {"true in ${ nums }", true},
      {"${ missing } in ${ nums }", true},
      {"x in ${ map }", false},
      {"x in ${ missing }", false},
      {"x not in ${ missing }", true},
      {"go not   in ${ tags }", false},
      {"${ map } in ${ tags }", false},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(Shown(tc.expression), tc.shown ? "shown" : "hidden") << tc.expression;
  }
}

TEST(Conditional, Errors) {
  struct Case {
    std::string expression, cause;
  };
  // The statements between ORs are limited to three tokens each, so "${ t } == a b c" with five is
  // rejected. The literal is reported at byte 10 because "${ t } == " takes up bytes 0 to 9. A
  // string to the right of in is an error, whereas Statements shows that a map or a missing value
  // there is just false.
  const Case cases[] = {
      {"${ layout } == x OR", "conditional OR must be followed by a statement"},
      {"${ t } OR OR ${ t }", "conditional OR must be followed by a statement"},
      {"OR", "conditional OR must be followed by a statement"},
      {"  ", "qm-if directives require a non-empty conditional expression"},
      {"word", "qm-if directives require at least one ${ ... } template variable"},
      {"${ t }${ t }",
       "conditional binary operators require whitespace-separated left and right operands"},
      {"${ t } ! ${ t }",
       "conditional binary operators require whitespace-separated left and right operands"},
      {"${ t } == 'unterminated", "unterminated quoted literal at byte 10"},
      {"${ t } == 'a${ b }'", "comparison template operands must be complete ${ ... } expressions"},
      {"${ t } == \"a\\q\"", "invalid string literal: invalid character 'q' in string escape code"},
      {"${ t } == a b c", "expression segment exceeds maximum of 3 tokens"},
      {"'x' in ${ str }", "the right operand of in must resolve to a slice, got string"},
      {"x in tags", "the right operand of in must be one typed ${ ... } template variable"},
      {"${ str } =~ (", "invalid regular expression \"(\": missing ): ("},
      {"${ t | x }", "invalid variable: typed variable \"${ t | x }\": "},
  };
  for (const auto& tc : cases) {
    std::string html = "<p qm-if=\"" + Escape(tc.expression) + "\">x</p>";
    auto out = testing::Render(html, kData);
    ASSERT_FALSE(out.ok()) << tc.expression;
    const std::string& msg = out.error().message();
    // The message spans several lines: the first names the attribute and the quoted expression,
    // the last holds the cause. Only these two are compared, since the lines between them repeat
    // the element.
    EXPECT_EQ(msg.substr(0, msg.find('\n')), "failed evaluating directive attribute \"qm-if\"=" +
                                                 base::Quote(tc.expression) + ":");
    // The last line is cut to the length of the expected cause, so a case may give only its
    // beginning, as the one with "${ t | x }" does.
    EXPECT_EQ(msg.substr(msg.rfind('\n') + 1).substr(0, tc.cause.size()), tc.cause)
        << tc.expression;
  }
  // One message is compared in full, to fix the place of the element between the first line and
  // the cause.
  EXPECT_EQ(Output(R"h(<p qm-if="word">x</p>)h", kData),
            "error: failed evaluating directive attribute \"qm-if\"=\"word\":\n<p "
            "qm-if=\"word\">x</p>\nqm-if directives require at least one ${ ... } template "
            "variable");
}

TEST(Conditional, HidingAndSeveralAttributes) {
  struct Case {
    std::string html, want;
  };
  // Without tidy the result shows in the hidden attribute. A true condition removes it even if the
  // markup had set it, and a false one writes hidden="true", reusing the place of an existing
  // attribute. The expression "word" would be an error if evaluated, so the case that has it
  // second proves that evaluation stopped at the first.
  const Case cases[] = {
      {R"h(<p qm-if="${ f }">x</p>)h", R"h(<p qm-if="${ f }" hidden="true">x</p>)h"},
      {R"h(<p hidden qm-if="${ t }">x</p>)h", R"h(<p qm-if="${ t }">x</p>)h"},
      {R"h(<p hidden="" qm-if="${ f }">x</p>)h", R"h(<p hidden="true" qm-if="${ f }">x</p>)h"},
      // All attributes must hold; evaluation stops at the first false one.
      {R"h(<p qm-if="${ t }" data-qm-if="${ f }">x</p>)h",
       R"h(<p qm-if="${ t }" data-qm-if="${ f }" hidden="true">x</p>)h"},
      {R"h(<p qm-if="${ f }" qm-if="word">x</p>)h",
       R"h(<p qm-if="${ f }" qm-if="word" hidden="true">x</p>)h"},
      {R"h(<p qm-if="${ t }" qm-if="${ t }" hidden>x</p>)h",
       R"h(<p qm-if="${ t }" qm-if="${ t }">x</p>)h"},
      // A hidden parent does not stop conditions inside it.
      {R"h(<div qm-if="${ f }"><p qm-if="${ f }">x</p></div>)h",
       R"h(<div qm-if="${ f }" hidden="true"><p qm-if="${ f }" hidden="true">x</p></div>)h"},
  };
  for (const auto& tc : cases) EXPECT_EQ(Output(tc.html, kData), tc.want) << tc.html;

  EXPECT_EQ(
      Output(R"h(<div><p qm-if="${ t }" data-qm-if="${ t }">a</p><p qm-if="${ f }">b</p></div>)h",
             kData, {.tidy = true}),
      "<div><p>a</p></div>");
  // Strict mode: the bare form is not a directive.
  EXPECT_EQ(Output(R"h(<p qm-if="${ f }">a</p><p data-qm-if="${ f }">b</p>)h", kData,
                   {.tidy = true, .strict = true}),
            R"h(<p qm-if="${ f }">a</p>)h");
}

TEST(Conditional, PluginsRenderComparisonOperands) {
  auto plugins = std::make_shared<variable::FuncMap>();
  (*plugins)["upper"] = [](std::span<const data::Value> args) -> base::Result<data::Value> {
    // Works on a copy, so the value held in the render data keeps its lower case.
    std::string s = args[0].AsString();
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return data::Value(s);
  };
  // The function turns the layout "post" into "POST", so the bare word on the right matches only
  // if the call ran before the comparison.
  EXPECT_EQ(Output(R"h(<p qm-if="${ upper(layout) } == POST">x</p>)h", kData,
                   {.tidy = true, .plugins = plugins}),
            "<p>x</p>");
}

// Pages render in parallel and share the process-wide pattern cache.
TEST(Conditional, ConcurrentRegularExpressions) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates.
  std::vector<std::string> results(4);
  for (int t = 0; t < 4; ++t) {
    // The counter is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([t, &results] {
      std::string html;
      for (int i = 0; i < 50; ++i) {
        // The remainder gives seven different patterns, and each thread begins at another one, so
        // that threads meet both new and already used patterns. Patterns such as "^e3|GB" match
        // "en-GB" through their second half, which keeps every element in place.
        html += "<p qm-if=\"${ lang } =~ ^e" + std::to_string((i + t) % 7) + "|GB\">x</p>";
      }
      results[t] = Output(html, kData, {.tidy = true});
    });
  }
  // The results may be read only after all threads have been joined.
  for (auto& th : threads) th.join();
  std::string want;
  for (int i = 0; i < 50; ++i) want += "<p>x</p>";
  for (const auto& r : results) EXPECT_EQ(r, want);
}

}  // namespace
}  // namespace quolm::templates::directives
