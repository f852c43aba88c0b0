// The element index the scrape's queries go through, against the selector engine's own walk of
// the tree: the same elements in the same order, below the page and below each of its elements.
#include "linkmeta/element_index.h"

#include <gtest/gtest.h>

#include <map>

#include "document/match.h"
#include "document/parse.h"
#include "support/e2e.h"

namespace quolm::linkmeta {
namespace {

TEST(ElementIndexTest, AnswersEveryQueryAsAWalkOfTheTreeDoes) {
  const std::string pages[] = {
      testing::ReadFixture("linkmeta/publisher-article.html"),
      // Upper-case names, repeated attributes, foreign elements with mixed-case names, nested
      // figures, a caption beside an image, text-only and empty elements.
      "<html><head><META NAME=Description Content=x><link REL='icon shortcut' href=/i></head>"
      "<body><div id=a class='b c' data-X=1><p a=x a=y>t</p><p></p>"
      "<svg viewBox='0 0 1 1'><foreignObject><p id=f></p></foreignObject><RECT/></svg></div>"
      "<figure><figure><picture><source srcset=s><img src=a></picture></figure>"
      "<figcaption>c</figcaption></figure><img src=b><figcaption>beside</figcaption>"
      "<a href=/x download><video><a href=/y></a></video></a></body></html>",
  };
  const char* selectors[] = {
      "meta[name='description' i]",
      "link[rel~='icon']",
      "[rel]",
      "#a, #f",
      ".c",
      "[A=y]",
      "[viewbox]",
      "P",
      "foreignObject",
      "rect",
      "svg *",
      "img:not(figure img)",
      "figure:has(img)",
      "picture[src],picture:has(source)",
      "figure > figure",
      "figcaption:not(figure figcaption)",
      "source, img, audio, video",
      "a[download]:not(video a):not(audio a):not(picture a)",
      "*",
      ":not(p)",
      "div p:first-child",
      "p ~ svg",
      "head meta, a[href], figure:has(img)",
  };
  std::map<std::string, size_t> found;  // each selector finds something on some page
  for (const std::string& html : pages) {
    auto tree = document::ParseDocument(html);
    ASSERT_TRUE(tree.ok());
    const Node* root = tree->root;
    const ElementIndex index(root);
    std::vector<const Node*> scopes = {root};
    for (const Node* element : document::QueryAll(root, {"*"})) scopes.push_back(element);
    ASSERT_GT(scopes.size(), 20u);
    for (const char* text : selectors) {
      auto group = document::CompileSelector(text);
      ASSERT_NE(group, nullptr) << text;
      found[text] += index.QueryAll(root, *group).size();
      for (const Node* scope : scopes) {
        for (bool include_scope : {false, true}) {
          auto walked = include_scope ? document::QueryRoot(scope, *group)
                                      : document::QueryAll(scope, *group);
          EXPECT_EQ(index.QueryAll(scope, *group, include_scope),
                    std::vector<const Node*>(walked.begin(), walked.end()))
              << text << " below <" << scope->data() << ">";
        }
        EXPECT_EQ(index.Query(scope, *group), document::Query(scope, *group)) << text;
      }
    }
  }
  for (const auto& [text, count] : found) EXPECT_GT(count, 0u) << text;
}

TEST(ElementIndexTest, NodesOutsideTheTreeAreWalkedAndTheTreeOutlivesItsOwner) {
  auto other = document::ParseDocument("<p><b id=x></b></p>");
  ASSERT_TRUE(other.ok());
  auto index = [] {
    auto tree = document::ParseDocument("<div><b id=y></b></div>");
    return std::make_unique<ElementIndex>(tree->root);  // the tree itself goes out of scope
  }();
  auto group = document::CompileSelector("b");
  auto mine = index->QueryAll(index->tree(), *group);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]->attributes().at(0).value, "y");
  auto theirs = index->QueryAll(other->root, *group);
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(theirs[0]->attributes().at(0).value, "x");
  EXPECT_TRUE(index->QueryAll(nullptr, *group).empty());
  EXPECT_TRUE(index->QueryAll(index->tree(), {"b", "[["}).empty());  // one invalid: none
}

}  // namespace
}  // namespace quolm::linkmeta
