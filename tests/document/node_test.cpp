/*
 * Checks the node tree: linking and moving nodes, refusing cycles, cloning, and keeping nodes
 * usable across arenas. Small trees are built by hand or parsed, changed, and compared through
 * their serialized form, with direct link checks where the markup would not show a wrong pointer.
 * The last two tests build a very deep and a very wide tree, whose expected counts are worked out
 * from the loop that builds them.
 */
#include "document/node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/match.h"
#include "document/parse.h"
#include "document/serialize.h"

namespace quolm::document {
namespace {

std::string Children(const Node& node) { return InnerHTML(node); }

TEST(NodeTest, InsertDetachReplaceKeepLinksConsistent) {
  auto arena = Arena::Create();
  Node* root = arena->NewElement("ul");
  Node* a = arena->NewElement("a");
  Node* b = arena->NewElement("b");
  Node* c = arena->NewElement("c");
  root->AppendChild(b);
  root->PrependChild(a);
  // The new node comes first and the existing child second, so c lands between a and b.
  root->InsertBefore(c, b);
  EXPECT_EQ(Children(*root), "<a></a><c></c><b></b>");
  root->AppendChild(a);  // moves
  EXPECT_EQ(Children(*root), "<c></c><b></b><a></a>");
  EXPECT_EQ(a->prev_sibling(), b);
  EXPECT_EQ(root->first_child(), c);
  Node* text = arena->NewText("t");
  // The text takes b's place between c and a, and b is left without a parent.
  EXPECT_TRUE(b->ReplaceWith(text));
  EXPECT_EQ(Children(*root), "<c></c>t<a></a>");
  EXPECT_EQ(b->parent(), nullptr);
  c->Detach();
  a->Detach();
  EXPECT_EQ(root->first_child(), text);
  EXPECT_EQ(root->last_child(), text);
  // With both neighbours detached, the text must be first and last child at once and keep no
  // pointer to either.
  EXPECT_EQ(text->prev_sibling(), nullptr);
  EXPECT_EQ(text->next_sibling(), nullptr);
  // A detached node stays usable.
  c->AppendChild(a);
  EXPECT_EQ(HTML(*c), "<c><a></a></c>");
}

TEST(NodeTest, CyclesAreRefused) {
  auto arena = Arena::Create();
  Node* outer = arena->NewElement("div");
  Node* inner = arena->NewElement("span");
  outer->AppendChild(inner);
  EXPECT_FALSE(inner->AppendChild(outer));
  EXPECT_FALSE(outer->AppendChild(outer));
  // Replacing inner by its own parent would put outer inside itself.
  EXPECT_FALSE(inner->ReplaceWith(outer));
  // The reference element is not a child of outer, so there is no position to insert at.
  EXPECT_FALSE(outer->InsertBefore(arena->NewText("x"), arena->NewElement("i")));
  EXPECT_EQ(HTML(*outer), "<div><span></span></div>");
}

TEST(NodeTest, CloneIsDeepAndIndependent) {
  auto tree = ParseDocument("<div id=a qm-if=x qm-if=y><p>t<b>u</b></p><!--c--></div>");
  ASSERT_TRUE(tree.ok());
  Node* div = Query(tree->root, {"div"});
  auto render = Arena::Create();
  Node* copy = render->Clone(*div);
  EXPECT_EQ(copy->parent(), nullptr);
  EXPECT_EQ(copy->next_sibling(), nullptr);
  EXPECT_EQ(&copy->arena(), render.get());
  EXPECT_EQ(HTML(*copy), HTML(*div));
  // Attributes and children are changed in the copy alone; the original must still serialize with
  // its id, both qm-if attributes and its paragraph.
  copy->mutable_attributes()[0].value = "changed";
  copy->first_child()->Detach();
  EXPECT_EQ(HTML(*div), "<div id=\"a\" qm-if=\"x\" qm-if=\"y\"><p>t<b>u</b></p><!--c--></div>");
  EXPECT_EQ(HTML(*CloneElement(*div)), HTML(*div));
}

TEST(NodeTest, OuterHTMLReplacesByClones) {
  auto arena = Arena::Create();
  Node* root = arena->NewElement("div");
  Node* placeholder = arena->NewElement("span");
  root->AppendChild(placeholder);
  auto other = Arena::Create();
  auto nodes = ParseFragment("<i>1</i>two", nullptr, *other);
  ASSERT_TRUE(nodes.ok());
  OuterHTML(*placeholder, *nodes);
  EXPECT_EQ(HTML(*root), "<div><i>1</i>two</div>");
  EXPECT_EQ(placeholder->parent(), nullptr);
  // The inserted nodes belong to the target's arena although they were parsed in another, which
  // shows they are clones and not the parsed nodes.
  EXPECT_EQ(&root->first_child()->arena(), arena.get());
  // A detached element has nowhere to put the nodes.
  OuterHTML(*placeholder, *nodes);
  EXPECT_EQ(HTML(*root), "<div><i>1</i>two</div>");
}

TEST(NodeTest, NodesMovedFromAnotherArenaOutliveIt) {
  auto arena = Arena::Create();
  Node* root = arena->NewElement("div");
  {
    // This handle goes out of scope before root is serialized, so the moved node and its text must
    // stay readable without it.
    auto other = Arena::Create();
    auto nodes = ParseFragment("<b>kept</b>", nullptr, *other);
    ASSERT_TRUE(nodes.ok());
    root->AppendChild((*nodes)[0]);
  }
  EXPECT_EQ(HTML(*root), "<div><b>kept</b></div>");
}

// 100,000 levels: building, cloning, serializing, querying and destroying must not recurse.
TEST(NodeTest, VeryDeepTreesNeedNoStack) {
  constexpr int kDepth = 100000;
  auto arena = Arena::Create();
  Node* root = arena->NewDocument();
  Node* current = root;
  for (int i = 0; i < kDepth; ++i) {
    Node* div = arena->NewElement(i % 2 == 0 ? "div" : "section");
    // Multiples of 1000 are even, so these 100 marked elements are all divs; so is the one at 500.
    if (i % 1000 == 0) div->mutable_attributes().push_back({"", "qm-if", "x"});
    if (i == 500) div->mutable_attributes().push_back({"", "qm-each", "x"});
    current->AppendChild(div);
    current = div;
  }
  current->AppendChild(arena->NewText("leaf"));
  std::string html = HTML(*root);
  // An empty div takes 11 characters and an empty section 19, with 50,000 of each. The 100 qm-if
  // attributes add 10 each, the one qm-each 12 and the text 4: 1,501,016 in all.
  EXPECT_EQ(html.size(), static_cast<size_t>(kDepth / 2) * (11 + 19) + 100 * 10 + 12 + 4);
  auto copies = Arena::Create();
  Node* copy = copies->Clone(*root);
  EXPECT_EQ(HTML(*copy), html);
  EXPECT_EQ(TextContent(*copy).size(), html.size());
  EXPECT_EQ(QueryAll(copy, {"[qm-if]"}).size(), 100u);
  // Only the one above the iteration element is outside it; this walks 100,000 ancestors for
  // each element, through the memo.
  EXPECT_EQ(QueryAll(copy, {"[qm-if]:not([qm-each] [qm-if])"}).size(), 1u);
  // A div whose parent is a section with three div ancestors: the divs from depth 7 on.
  EXPECT_EQ(QueryAll(copy, {"div div div section > div"}).size(), kDepth / 2 - 3u);
  // Each section is the sole child of its parent, so all 50,000 match.
  EXPECT_EQ(QueryAll(copy, {"section:first-child:last-child:only-of-type"}).size(), kDepth / 2u);
  // Releasing the arenas here makes destroying the deep trees an explicit step of the test.
  copies.reset();
  arena.reset();
}

TEST(NodeTest, LongSiblingListsStayLinear) {
  constexpr int kCount = 50000;
  auto arena = Arena::Create();
  Node* root = arena->NewElement("ul");
  for (int i = 0; i < kCount; ++i) {
    Node* li = arena->NewElement(i % 3 == 0 ? "li" : "p");
    root->AppendChild(li);
  }
  // Every third child from index 0 is an li: 16,667 of them, which leaves 33,333 paragraphs.
  constexpr size_t kParagraphs = kCount - (kCount + 2) / 3;
  // The first child is an li, so each paragraph has one before it and all match.
  EXPECT_EQ(QueryAll(root, {"li ~ p"}).size(), kParagraphs);
  EXPECT_EQ(QueryAll(root, {":nth-child(1000)"}).size(), 1u);
  EXPECT_EQ(QueryAll(root, {"li:nth-last-of-type(2)"}).size(), 1u);
  // Odd positions among 33,333 paragraphs number 16,667, hence the rounding up.
  EXPECT_EQ(QueryAll(root, {"p:nth-of-type(2n+1)"}).size(), (kParagraphs + 1) / 2);
}

}  // namespace
}  // namespace quolm::document
