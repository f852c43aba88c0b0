/*
 * Checks the markup that is put into a page's head without the layout asking for it, and the
 * function that inserts such fragments. The first tests render whole layouts or a fragment through
 * ThemeRender. SlotModes instead builds each Document by hand and calls IncludeBuiltinSlot
 * directly, so that it can choose selector, mode and path; there the fixture only supplies the
 * theme that holds the slot file.
 */
#include <gtest/gtest.h>

#include "document/parse.h"
#include "document/serialize.h"
#include "templates/directives/include.h"
#include "templates/directives/theme_render.h"

namespace quolm::templates::directives {
namespace {

using testing::ThemeRender;

// The comparison is exact, so the marker comments and the line breaks are part of what is
// expected. GEN marks the place that Head fills in.
constexpr std::string_view kBuiltinHead =
    "<!-- begin fragments/builtin/head_start.html -->\n"
    "<meta name=\"generator\" content=\"GEN\">\n"
    "<!-- end fragments/builtin/head_start.html -->\n";

std::string Head(std::string_view generator) {
  std::string s(kBuiltinHead);
  // The search is case-sensitive, so it passes over "generator" and finds the GEN in the content
  // attribute.
  s.replace(s.find("GEN"), 3, generator);
  return s;
}

TEST(Builtins, HeadStartsWithTheGeneratorMeta) {
  ThemeRender t;
  t.Write("layouts/default.html", "<html><head><title>T</title></head><body></body></html>");
  EXPECT_EQ(t.Output("default"), "<html><head>" + Head("quolmtemplates") +
                                     "<title>T</title></head><body></body></html>");
  // A site.generator value in the data takes the place of the default name.
  EXPECT_EQ(t.Output("default", R"({"site":{"generator":"mine"}})"),
            "<html><head>" + Head("mine") + "<title>T</title></head><body></body></html>");
  // Without a theme the built-in set is read directly.
  EXPECT_NE(t.Render("default", "{}", {.with_theme = false})->find(Head("quolmtemplates")),
            std::string::npos);
}

TEST(Builtins, ThemeFileReplacesTheBuiltin) {
  ThemeRender t;
  // The theme's file goes in without the begin and end comments that surround the built-in one.
  t.Write("fragments/builtin/head_start.html", "<meta name=\"own\">");
  t.Write("layouts/default.html", "<html><head></head><body></body></html>");
  EXPECT_EQ(t.Output("default"), "<html><head><meta name=\"own\"></head><body></body></html>");
  // An empty file still counts as a replacement: it leaves the head empty and does not bring the
  // built-in markup back. The same fixture renders twice, so the second render must see the
  // rewritten file.
  t.Write("fragments/builtin/head_start.html", "");
  EXPECT_EQ(t.Output("default"), "<html><head></head><body></body></html>");
}

TEST(Builtins, NoHeadNoMarkup) {
  ThemeRender t;
  auto out = t.RenderFragment("<div><p>x</p></div>");
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out, "<div><p>x</p></div>");
}

TEST(Builtins, SlotModes) {
  ThemeRender t;
  // Two elements show that their order is kept in each mode. The slot is later named without the
  // .html suffix.
  t.Write("fragments/slot.html", "<i>1</i><i>2</i>");
  struct Case {
    std::string selector, mode, want;
  };
  // The targets cover both ends of a parent: "#t" has a following sibling, while "s" is the last
  // child and has no children. An unknown mode such as "replace" and a selector without a match
  // leave the tree as it was and still return success.
  const Case cases[] = {
      {"#t", "prepend", "<div><p id=\"t\"><i>1</i><i>2</i><b></b></p><s></s></div>"},
      {"#t", "append", "<div><p id=\"t\"><b></b><i>1</i><i>2</i></p><s></s></div>"},
      {"#t", "before", "<div><i>1</i><i>2</i><p id=\"t\"><b></b></p><s></s></div>"},
      {"#t", "after", "<div><p id=\"t\"><b></b></p><i>1</i><i>2</i><s></s></div>"},
      {"s", "after", "<div><p id=\"t\"><b></b></p><s></s><i>1</i><i>2</i></div>"},
      {"s", "prepend", "<div><p id=\"t\"><b></b></p><s><i>1</i><i>2</i></s></div>"},
      {"#t", "replace", "<div><p id=\"t\"><b></b></p><s></s></div>"},
      {"#none", "append", "<div><p id=\"t\"><b></b></p><s></s></div>"},
  };
  for (const Case& c : cases) {
    // Insertion changes the tree, so each case starts from a new document and arena.
    Document doc;
    doc.theme = t.theme();
    doc.arena = document::Arena::Create();
    doc.layout = doc.arena->NewFragment();
    auto nodes =
        document::ParseFragment("<div><p id=t><b></b></p><s></s></div>", nullptr, *doc.arena);
    ASSERT_TRUE(nodes.ok());
    // Parsing returns a list of nodes without a common root, so they are hung under a fragment
    // node that serves as the layout.
    for (auto* n : *nodes) doc.layout->AppendChild(n);
    ASSERT_TRUE(IncludeBuiltinSlot(doc, {"x", c.selector, c.mode, "fragments/slot"}).ok());
    EXPECT_EQ(document::HTML(*doc.layout), c.want) << c.selector << " " << c.mode;
  }
  Document doc;
  doc.theme = t.theme();
  doc.arena = document::Arena::Create();
  doc.layout = doc.arena->NewFragment();
  doc.layout->AppendChild(doc.arena->NewElement("div"));
  // A fragment file that does not exist is skipped without an error, whereas a path that climbs
  // out with ".." is reported.
  EXPECT_TRUE(IncludeBuiltinSlot(doc, {"x", "div", "append", "fragments/none"}).ok());
  EXPECT_EQ(document::HTML(*doc.layout), "<div></div>");
  EXPECT_EQ(IncludeBuiltinSlot(doc, {"x", "div", "append", "../x"}).message(),
            "file path \"../x\" is not a valid relative path");
}

}  // namespace
}  // namespace quolm::templates::directives
