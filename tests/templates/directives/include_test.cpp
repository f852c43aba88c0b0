/*
 * Renders small themes through the whole pipeline to pin down how qm-include swaps a placeholder
 * element for a fragment, and what the error says when it cannot. Each test owns a ThemeRender,
 * writes fragments and layouts into its temporary theme, renders a layout by name, and compares
 * the page body or the error. Files may be added between renders of one test, as long as they
 * exist before the render that needs them.
 */
#include "templates/directives/include.h"

#include <gtest/gtest.h>

#include "base/path.h"
#include "templates/directives/theme_render.h"

namespace quolm::templates::directives {
namespace {

using testing::ThemeRender;

// Only the body matters to these tests; the head carries the built-in markup.
std::string Body(const std::string& html) {
  // When either tag is missing the input comes back whole, so the "error: ..." text that Output
  // gives for a failed render still shows up in the comparison.
  size_t start = html.find("<body>");
  size_t end = html.rfind("</body>");
  if (start == std::string::npos || end == std::string::npos) return html;
  // 6 is the length of "<body>": for "x<body>ab</body>" start is 1 and end is 9, so two characters
  // are taken from position 7, "ab".
  return html.substr(start + 6, end - start - 6);
}

// Attributes of the placeholder land on the fragment's root: class "top" replaces "site", but the
// two qm-with values both take effect, giving x from a and y from b.
TEST(Include, ReplacesPlaceholderAndForwardsAttributes) {
  ThemeRender t;
  t.Write("fragments/header.html",
          R"h(<header class="site" qm-with="${ a } as x">${ x }/${ y }</header>)h");
  t.Write("layouts/default.html",
          R"h(<div qm-include="fragments/header" class="top" qm-with="${ b } as y"></div>)h");
  EXPECT_EQ(Body(t.Output("default", R"({"a":"A","b":"B"})")),
            R"h(<header class="top">A/B</header>)h");
}

TEST(Include, CombinesWithIterationAndNesting) {
  ThemeRender t;
  t.Write("fragments/item.html",
          R"h(<li qm-apply>${ i }<span qm-include="fragments/mark"></span></li>)h");
  t.Write("fragments/mark.html", "<b>!</b>");
  t.Write("fragments/cell.html", "<td qm-apply>${ i }</td>");
  // The fragment root receives the iteration attribute and is then repeated.
  t.Write("layouts/a.html",
          R"h(<ul><i qm-include="fragments/item" qm-each="i in ${ xs }"></i></ul>)h");
  EXPECT_EQ(Body(t.Output("a", R"({"xs":["1","2"]})")),
            "<ul><li>1<b>!</b></li><li>2<b>!</b></li></ul>");
  // Inside an iteration element each item expands its own copy, parsed in the row context.
  t.Write(
      "layouts/b.html",
      R"h(<table><tr qm-each="i in ${ xs }"><td qm-include="fragments/cell"></td></tr></table>)h");
  // The HTML parser adds the tbody around a bare tr. A td parsed outside a row context would lose
  // its tag and leave only its text.
  EXPECT_EQ(Body(t.Output("b", R"({"xs":["1","2"]})")),
            "<table><tbody><tr><td>1</td></tr><tr><td>2</td></tr></tbody></table>");
}

// An empty fragment file is a valid include, not an error, and leaves no empty element behind.
TEST(Include, EmptyFragmentRemovesThePlaceholder) {
  ThemeRender t;
  t.Write("fragments/empty.html", "");
  t.Write("layouts/default.html", R"h(<p>a</p><div qm-include="fragments/empty"></div><p>b</p>)h");
  EXPECT_EQ(Body(t.Output("default")), "<p>a</p><p>b</p>");
}

TEST(Include, LoadingErrorsQuoteAttributeValueAndElement) {
  ThemeRender t;
  t.Write("layouts/missing.html", R"h(<div data-qm-include="fragments/none"></div>)h");
  auto out = t.Render("missing");
  ASSERT_FALSE(out.ok());
  // The attribute is quoted as the layout spells it, with "data-", while the prefix keeps the
  // short directive name. The path shows that ".html" is added to the reference below the theme's
  // directory.
  EXPECT_EQ(out.error().message(),
            "qm-include: error evaluating \"data-qm-include\"=\"fragments/none\":\n"
            "<div data-qm-include=\"fragments/none\"></div>\n"
            "qm-include error\nqm-include fragment error\nopen " +
                t.dir().Join("fragments/none.html") +
                ": file does not exist\n  in layouts/missing.html:1:1 <div "
                "data-qm-include=\"fragments/none\">");
  // Each layer of the wrapped error stays matchable, from the directive down to the missing file.
  EXPECT_TRUE(out.error().Is(ErrInclude()));
  EXPECT_TRUE(out.error().Is(ErrIncludeFragment()));
  EXPECT_TRUE(out.error().Is(base::ErrNotExist()));

  // This reference is refused for its form: the message speaks of an invalid relative path, not of
  // a file that does not exist.
  t.Write("layouts/escape.html", R"h(<div qm-include="../secret"></div>)h");
  EXPECT_EQ(t.Output("escape"),
            "error: qm-include: error evaluating \"qm-include\"=\"../secret\":\n"
            "<div qm-include=\"../secret\"></div>\n"
            "qm-include error\nqm-include fragment error\n"
            "file path \"../secret\" is not a valid relative path\n"
            "  in layouts/escape.html:1:1 <div qm-include=\"../secret\">");
}

TEST(Include, CyclesFailNamingTheFragment) {
  ThemeRender t;
  t.Write("fragments/self.html", R"h(<div qm-include="fragments/self"></div>)h");
  t.Write("fragments/a.html", R"h(<p>a<span qm-include="fragments/b"></span></p>)h");
  t.Write("fragments/b.html", R"h(<p>b<span qm-include="fragments/a"></span></p>)h");
  // Through iteration the recursion runs in nested documents instead of include passes.
  t.Write("fragments/tree.html",
          R"h(<ul><li qm-each="x in ${ xs }"><div qm-include="fragments/tree"></div></li></ul>)h");
  // fragment is only the start of the name that the error must quote, so a case can leave the rest
  // open.
  struct Case {
    std::string layout, fragment;
  };
  // a and b include each other, and either may be the one that reaches the limit, so "fragments/"
  // accepts both.
  const Case cases[] = {
      {"self", "fragments/self"}, {"a", "fragments/"}, {"tree", "fragments/tree"}};
  for (const Case& c : cases) {
    t.Write("layouts/" + c.layout + ".html",
            "<main qm-include=\"fragments/" + c.layout + "\"></main>");
    // Only tree reads xs: its single item yields the li whose include goes round again.
    auto out = t.Render(c.layout, R"({"xs":[1]})");
    ASSERT_FALSE(out.ok()) << c.layout;
    EXPECT_TRUE(out.error().Is(ErrInclude())) << c.layout;
    EXPECT_NE(out.error().message().find("qm-include: error evaluating"), std::string::npos);
    EXPECT_NE(out.error().message().find("exceeds the include depth of 64: it includes itself"),
              std::string::npos)
        << out.error().message();
    EXPECT_NE(out.error().message().find("fragment \"" + c.fragment), std::string::npos)
        << out.error().message();
  }
}

TEST(Include, DeepButFiniteNestingWorks) {
  ThemeRender t;
  // f0 to f9 each hold their number and include the next one, so f3 is "<i>3", a placeholder for
  // f4, then "</i>". With f10 that makes eleven levels, well below the limit of 64.
  for (int i = 0; i < 10; ++i) {
    t.Write("fragments/f" + std::to_string(i) + ".html", "<i>" + std::to_string(i) +
                                                             "<b qm-include=\"fragments/f" +
                                                             std::to_string(i + 1) + "\"></b></i>");
  }
  t.Write("fragments/f10.html", "<i>end</i>");
  t.Write("layouts/default.html", R"h(<b qm-include="fragments/f0"></b>)h");
  std::string body = Body(t.Output("default"));
  // The root of f10 takes the place of the placeholder in f9, so "9" stands directly before it
  // only if the chain was expanded to its end.
  EXPECT_NE(body.find("9<i>end</i>"), std::string::npos) << body;
}

TEST(Include, WithoutThemeOnlyBuiltinsAreFound) {
  ThemeRender t;
  // Rendered as a fragment because a full page gets the built-in head markup anyway; here the meta
  // element can only come from the include.
  auto out = t.RenderFragment(R"h(<div><p qm-include="fragments/builtin/head_start"></p></div>)h",
                              "{}", {.with_theme = false});
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_NE(out->find("<meta name=\"generator\" content=\"quolmtemplates\">"), std::string::npos)
      << *out;
  auto missing =
      t.RenderFragment(R"h(<div><p qm-include="x"></p></div>)h", "{}", {.with_theme = false});
  ASSERT_FALSE(missing.ok());
  // Without a theme no directory precedes the name: "x" is looked up as plain "x.html".
  EXPECT_NE(missing.error().message().find("open x.html: file does not exist"), std::string::npos);
}

}  // namespace
}  // namespace quolm::templates::directives
