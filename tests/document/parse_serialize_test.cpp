/*
 * Checks the HTML parser and the serializer, mostly by comparing written markup with exact
 * expected strings. Whole documents go through ParseDocument, which yields a tree with a root;
 * fragments go through ParseFragment, which also takes a context element and an arena made by the
 * caller. Body and ParseAndSerializeBody narrow a parsed document to its body, so that cases can
 * leave out html and head. The serializer is also tested alone, on nodes built by hand in an
 * arena.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/node.h"
#include "document/parse.h"
#include "document/serialize.h"

namespace quolm::document {
namespace {

// Steps over element children only, so a doctype or comment before html does not matter. The
// document must have a root element, since html is used without a null test; the result is null
// when html has no body child.
Node* Body(Node* document) {
  Node* html = document->FirstElementChild();
  for (Node* child = html->FirstElementChild(); child != nullptr;
       child = child->NextElementSibling()) {
    if (child->IsHtmlElement("body")) return child;
  }
  return nullptr;
}

std::string ParseAndSerializeBody(std::string_view html) {
  auto tree = ParseDocument(html);
  // An ASSERT macro needs a function that returns void, so this check records a failure without
  // leaving the function.
  EXPECT_TRUE(tree.ok()) << tree.error().message();
  return InnerHTML(*Body(tree->root));
}

TEST(ParseTest, DuplicateAttributesSurviveInSourceOrder) {
  // The upper-case QM-IF is stored in lower case, so the div ends up with three attributes of one
  // name. The HTML standard would keep just the first; here each one stays, in its place.
  auto tree = ParseDocument("<div qm-if=a class=x QM-IF=\"b\" qm-if=c></div>");
  ASSERT_TRUE(tree.ok());
  Node* div = Body(tree->root)->FirstElementChild();
  std::vector<Attribute> expected = {
      {"", "qm-if", "a"}, {"", "class", "x"}, {"", "qm-if", "b"}, {"", "qm-if", "c"}};
  EXPECT_EQ(div->attributes(), expected);
  EXPECT_EQ(HTML(*div), "<div qm-if=\"a\" class=\"x\" qm-if=\"b\" qm-if=\"c\"></div>");
}

TEST(ParseTest, DocumentRoundTripsThroughSerializer) {
  // The input is already in the form the serializer writes: double quotes, html, head and body
  // spelled out, no slash on br. Without that, equality could not hold. Note that & stays bare in
  // style and script but is escaped in title and textarea.
  const std::string layout =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>A &amp; B</title>"
      "<style>a > b { content: \"&\"; }</style><script>if (a < b && c) {}</script></head>"
      "<body><!-- note --><p class=\"x\">Hello&nbsp;<b>world</b> &lt;tag&gt;</p><br>"
      "<img src=\"a.png\" alt=\"say &quot;hi&quot;\"><template><li>item</li></template>"
      "<svg viewBox=\"0 0 1 1\"><path d=\"M0\"></path><use xlink:href=\"#a\"></use></svg>"
      "<textarea>a&lt;b</textarea></body></html>";
  auto tree = ParseDocument(layout);
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(HTML(*tree->root), layout);
}

TEST(ParseTest, TemplateContentsAreOrdinaryChildren) {
  auto tree = ParseDocument("<template><p>x</p></template>");
  ASSERT_TRUE(tree.ok());
  // With nothing before it, the template lands in the implied head, so the path is root, html,
  // head, template.
  Node* head = tree->root->FirstElementChild()->FirstElementChild();
  Node* tmpl = head->FirstElementChild();
  ASSERT_TRUE(tmpl->IsHtmlElement("template"));
  ASSERT_NE(tmpl->FirstElementChild(), nullptr);
  EXPECT_TRUE(tmpl->FirstElementChild()->IsHtmlElement("p"));
}

TEST(ParseTest, NormalizesLikeABrowser) {
  struct Case {
    const char* input;
    const char* body;
  };
  // A lone td gains tbody and tr, and a stray </p> becomes an empty paragraph. The bytes C2 A0 are
  // a UTF-8 no-break space, written as &nbsp;. The two invalid bytes FF and FE each turn into EF
  // BF BD, the replacement character.
  const Case cases[] = {
      {"<p>a<p>b", "<p>a</p><p>b</p>"},
      {"<table><td>x</table>", "<table><tbody><tr><td>x</td></tr></tbody></table>"},
      {"<p title='a\"b'>x\xC2\xA0y</p>", "<p title=\"a&quot;b\">x&nbsp;y</p>"},
      {"<b>\xff\xfe</b>", "<b>\xEF\xBF\xBD\xEF\xBF\xBD</b>"},
      {"<div></div><noscript><p>a &amp; b</p></noscript>",
       "<div></div><noscript><p>a &amp; b</p></noscript>"},
      {"<div><input disabled><hr/></div>", "<div><input disabled=\"\"><hr></div>"},
      {"<math><mi>x</mi></math>", "<math><mi>x</mi></math>"},
      {"<x-Card Data-A=1>t</x-card>", "<x-card data-a=\"1\">t</x-card>"},
      {"<div></p></div>", "<div><p></p></div>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseAndSerializeBody(c.input), c.body) << c.input;
  }
}

TEST(ParseTest, FragmentsParseInTheirContext) {
  auto arena = Arena::Create();
  struct Case {
    const char* context;
    const char* input;
    const char* output;
  };
  // The same cells survive inside tr but lose their tags inside div, which leaves "atext". The
  // empty context stands for null below, and there title stays where it was written.
  const Case cases[] = {
      {"tr", "<td>a</td><td qm-x=1>b</td>", "<td>a</td><td qm-x=\"1\">b</td>"},
      {"div", "<td>a</td>text", "atext"},
      {"table", "<tr><td>a</td></tr>", "<tbody><tr><td>a</td></tr></tbody>"},
      {"my-widget", "<p>a<p>b", "<p>a</p><p>b</p>"},
      {"", "<!-- c --><title>t</title>x", "<!-- c --><title>t</title>x"},
  };
  for (const Case& c : cases) {
    Node* context = *c.context ? arena->NewElement(c.context) : nullptr;
    auto nodes = ParseFragment(c.input, context, *arena);
    ASSERT_TRUE(nodes.ok()) << nodes.error().message();
    for (Node* node : *nodes) EXPECT_EQ(node->parent(), nullptr);
    EXPECT_EQ(HTML(*nodes), c.output) << c.context << " " << c.input;
  }
  // The fragment has no svg tag of its own, so the namespace of circle can come only from the
  // context element.
  Node* svg = arena->NewElement("svg", Namespace::kSvg);
  auto in_svg = ParseFragment("<circle r=\"1\"/>", svg, *arena);
  ASSERT_TRUE(in_svg.ok());
  ASSERT_EQ(in_svg->size(), 1u);
  EXPECT_EQ((*in_svg)[0]->ns(), Namespace::kSvg);
}

TEST(ParseTest, HugeAttributesAndText) {
  std::string big(4 << 20, 'x');
  auto tree = ParseDocument("<div title=\"" + big + "\">" + big + "</div>");
  ASSERT_TRUE(tree.ok());
  Node* div = Body(tree->root)->FirstElementChild();
  // Both strings are 4 << 20 = 4,194,304 bytes; the text must arrive whole in the first child, not
  // split over several nodes.
  EXPECT_EQ(div->attributes()[0].value.size(), big.size());
  EXPECT_EQ(div->first_child()->data().size(), big.size());
}

TEST(ParseTest, PathologicalNestingIsRefusedWithAClearError) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  auto tree = ParseDocument(deep);
  ASSERT_FALSE(tree.ok());
  EXPECT_EQ(tree.error().message(), "html nesting too deep: more than 10000 levels of elements");
  auto arena = Arena::Create();
  EXPECT_FALSE(ParseFragment(deep, nullptr, *arena).ok());

  // Long flat documents and unclosed self-closing elements are not mistaken for depth.
  std::string flat;
  // This makes 100,000 start tags, yet each li closes the one before it and br and img hold no
  // content, so the depth stays small.
  for (int i = 0; i < 20000; ++i) flat += "<li><p>x<br><img src=a><span>y</span>";
  EXPECT_TRUE(ParseDocument(flat).ok());
  std::string nested;
  // 2000 rounds of two elements give 4000 open levels, below the limit of 10000.
  for (int i = 0; i < 2000; ++i) nested += "<section><div>";
  EXPECT_TRUE(ParseDocument(nested).ok());
}

TEST(SerializeTest, RawTextAndEscaping) {
  auto arena = Arena::Create();
  Node* root = arena->NewFragment();
  Node* script = arena->NewElement("script");
  script->AppendChild(arena->NewText("a<b && c>\"d\""));
  Node* p = arena->NewElement("p");
  // The same string goes into an attribute and a text node to show the two rules: the attribute
  // escapes quotes but keeps < and >, the text does the reverse. Both escape & and the no-break
  // space.
  p->mutable_attributes().push_back({"", "title", "<a & \"b\" \xC2\xA0>"});
  p->AppendChild(arena->NewText("<a & \"b\" \xC2\xA0>"));
  Node* br = arena->NewElement("br");
  // A br has no end tag, so its child must vanish from the output.
  br->AppendChild(arena->NewText("lost"));
  Node* raw = arena->NewNode(NodeType::kRaw, "<x>&");
  Node* doctype = arena->NewNode(NodeType::kDoctype, "html");
  // The public identifier is set on the node but not written: the output is the short doctype.
  doctype->mutable_attributes().push_back({"", "public", "-//W3C//DTD HTML 4.01//EN"});
  for (Node* node : {doctype, script, p, br, raw}) root->AppendChild(node);
  EXPECT_EQ(HTML(*root),
            "<!DOCTYPE html><script>a<b && c>\"d\"</script>"
            "<p title=\"<a &amp; &quot;b&quot; &nbsp;>\">&lt;a &amp; \"b\" &nbsp;&gt;</p><br>"
            "<x>&");
  // For an element the text comes back escaped, for a text node as stored.
  EXPECT_EQ(TextContent(*p), "&lt;a &amp; \"b\" &nbsp;&gt;");
  EXPECT_EQ(TextContent(*p->first_child()), "<a & \"b\" \xC2\xA0>");
}

}  // namespace
}  // namespace quolm::document
