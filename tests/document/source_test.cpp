// Source positions of parsed template elements, kept through clones into other arenas.
#include <gtest/gtest.h>

#include "document/node.h"
#include "document/parse.h"

namespace quolm::document {
namespace {

Node* FindElement(Node* root, std::string_view tag) {
  for (Node* c = root->first_child(); c != nullptr; c = c->next_sibling()) {
    if (c->IsElement() && c->data() == tag) return c;
    if (Node* found = FindElement(c, tag)) return found;
  }
  return nullptr;
}

TEST(SourceLocation, NamesFileLineColumnInCharactersAndTheStartTagAsWritten) {
  auto arena = Arena::Create();
  const SourceFile* file =
      arena->AddSource("layouts/list.html",
                       "<!DOCTYPE html>\n<html><body>\n<p>é</p>  <a  href=\"${ x }\"\n"
                       "qm-apply>y</a></body></html>");
  auto root = ParseDocument(file->text, *arena, file);
  ASSERT_TRUE(root.ok());
  Node* a = FindElement(*root, "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(SourceLocation(*a), "layouts/list.html:3:11 <a  href=\"${ x }\"\nqm-apply>");
  EXPECT_EQ(SourceLine(*a), 3u);
  // The parser implied no start tag for head: it has no position.
  EXPECT_EQ(SourceLocation(*FindElement(*root, "head")), "");

  // A clone in another arena keeps the position, and keeps the source text alive.
  auto render = Arena::Create();
  Node* copy = render->Clone(**root);
  arena.reset();
  EXPECT_EQ(SourceLocation(*FindElement(copy, "a")),
            "layouts/list.html:3:11 <a  href=\"${ x }\"\nqm-apply>");
}

TEST(SourceLocation, FragmentsAndUnparsedMarkupHaveNoneWithoutASource) {
  auto arena = Arena::Create();
  auto nodes = ParseFragment("<b>x</b>", nullptr, *arena);
  ASSERT_TRUE(nodes.ok());
  EXPECT_EQ(SourceLocation(*nodes->front()), "");
  EXPECT_EQ(SourceLine(*arena->NewElement("div")), 0u);
}

}  // namespace
}  // namespace quolm::document
