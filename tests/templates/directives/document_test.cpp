/*
 * Tests the document helpers directly, without running any directives: turning a value into nodes
 * through Markdown, telling fragments from full pages, and reading an element's attributes as
 * data.
 */
#include "templates/directives/document.h"

#include <gtest/gtest.h>

#include "document/parse.h"
#include "document/serialize.h"

namespace quolm::templates::directives {
namespace {

using document::HTML;

// The first top-level node of `html` parsed as a fragment into `arena`.
Node* Parse(std::string_view html, Arena& arena) {
  auto nodes = document::ParseFragment(html, nullptr, arena);
  EXPECT_TRUE(nodes.ok() && !nodes->empty()) << html;
  return nodes.ok() && !nodes->empty() ? nodes->front() : nullptr;
}

TEST(MarkdownContent, ParsesInTheParentsContext) {
  auto arena = Arena::Create();
  // Raw cell markup survives only where a cell may stand.
  Node* table = Parse("<table><tr></tr></table>", *arena);
  // The parser puts a tbody between table and tr, hence the two steps down.
  Node* tr = table->first_child()->first_child();
  ASSERT_TRUE(tr->IsHtmlElement("tr"));
  auto cells = MarkdownContent(*tr, nullptr, data::Value("<td>x</td>"));
  ASSERT_TRUE(cells.ok()) << cells.error().message();
  EXPECT_EQ(HTML(*cells), "<td>x</td>\n");
  Node* div = Parse("<div></div>", *arena);
  // Inside a div a cell tag is not allowed, so the parser drops it and keeps its text.
  auto text = MarkdownContent(*div, nullptr, data::Value("<td>x</td>"));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(HTML(*text), "x\n");
  auto number = MarkdownContent(*div, nullptr, data::Value(int64_t{3}));
  ASSERT_TRUE(number.ok());
  EXPECT_EQ(HTML(*number), "<p>3</p>\n");
}

TEST(Document, FragmentsAndAttributeData) {
  auto arena = Arena::Create();
  Document doc;
  EXPECT_FALSE(doc.IsFragment());
  Node* p = Parse(R"(<p a="1" a="2" b="x"></p>)", *arena);
  doc.layout = p;
  EXPECT_TRUE(doc.IsFragment());
  // The parser keeps both attributes named a, and the later one wins, so the value is "2".
  auto data = doc.AttributeData(*p);
  EXPECT_EQ(data.Get("a").AsString(), "2");
  EXPECT_EQ(data.Get("b").AsString(), "x");
  doc.EnsureMarkdownConfig();
  EXPECT_NE(doc.markdown_config, nullptr);
}

}  // namespace
}  // namespace quolm::templates::directives
