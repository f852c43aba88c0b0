/*
 * Exercises the attribute, removal, forwarding and text helpers on small parsed fragments. Each
 * test parses its markup through Fragment, calls a helper on the resulting nodes and compares the
 * serialized result, so the expected strings also depend on the parser and serializer.
 */
#include "document/helpers.h"

#include <gtest/gtest.h>

#include "document/parse.h"
#include "document/serialize.h"

namespace quolm::document {
namespace {

// Holds the arena together with the nodes parsed into it, so the pointers stay valid as long as
// the Fragment does. first() needs markup that yields at least one node.
struct Fragment {
  std::shared_ptr<Arena> arena = Arena::Create();
  std::vector<Node*> nodes;
  explicit Fragment(std::string_view html) {
    auto r = ParseFragment(html, nullptr, *arena);
    EXPECT_TRUE(r.ok());
    nodes = *r;
  }
  Node* first() const { return nodes.front(); }
};

TEST(Attributes, LookupIgnoresCaseButIntAndRemovalAreExact) {
  Fragment f(R"(<p QM-IF="a" qm-if="b" data-n="12" data-px="12px" data-k="x"></p>)");
  Node* p = f.first();
  EXPECT_EQ(GetAttribute(p, {"qm-if"}).value, "a");
  // Three, because both spellings of qm-if are kept as separate attributes beside data-k.
  ASSERT_EQ(GetAttributes(p, {"qm-if", "data-k"}).size(), 3u);
  EXPECT_EQ(GetAttribute(p, {"nope"}), Attribute{});
  EXPECT_EQ(GetAttribute(nullptr, {"qm-if"}), Attribute{});
  EXPECT_EQ(GetAttributeInt(p, {"data-n"}), 12);
  EXPECT_EQ(GetAttributeInt(p, {"DATA-N"}), 0);
  EXPECT_EQ(GetAttributeInt(p, {"data-px"}), 0);
  // Parsing has lowercased the names, so the exact QM-IF matches nothing and both qm-if attributes
  // stay.
  RemoveAttributes(p, {"QM-IF", "data-k"});
  EXPECT_EQ(HTML(*p), R"(<p qm-if="a" qm-if="b" data-n="12" data-px="12px"></p>)");
}

TEST(RemoveElement, DetachesOrBlanksDetachedNodes) {
  Fragment f("<div><p class=x>a</p></div>");
  Node* p = f.first()->first_child();
  RemoveElement(p);
  EXPECT_EQ(HTML(*f.first()), "<div></div>");
  // The first call left p without a parent, so this one empties it into a comment instead.
  RemoveElement(p);
  EXPECT_EQ(p->type(), NodeType::kComment);
  EXPECT_TRUE(p->attributes().empty());
  EXPECT_EQ(HTML(*p), "<!---->");
}

TEST(ForwardAttributes, ReplacesAppendsAndSkips) {
  Fragment placeholder(
      R"(<div class="outer" qm-include="x" qm-with="${ a } as b" data-qm-with="${ c } as d" id="p"></div>)");
  Fragment target(R"(text<section class="inner" qm-with="${ e } as f"></section>)");
  // The class is replaced, qm-with is added beside the target's own, qm-include is left out, and
  // the text node is passed over.
  ForwardAttributes(placeholder.first(), target.nodes, {"qm-with", "data-qm-with"},
                    {"qm-include", "data-qm-include"});
  EXPECT_EQ(
      HTML(target.nodes),
      R"(text<section class="outer" qm-with="${ e } as f" qm-with="${ a } as b" data-qm-with="${ c } as d" id="p"></section>)");
}

TEST(Serialization, ElementStringTextContentAndHrefs) {
  Fragment f(R"(<p title="a&quot;b">a <b>x</b> &amp; y</p>)");
  EXPECT_EQ(ElementString(f.first()), R"(<p title="a"b">a <b>x</b> & y</p>)");
  EXPECT_EQ(TextContent(*f.first(), false), "a <b>x</b> &amp; y");
  EXPECT_EQ(TextContent(*f.first(), true), "a <b>x</b> & y");
  // The leading newline survives and CRLF becomes a plain newline.
  EXPECT_EQ(UnescapeHTML("\n&amp;\r\n"), "\n&\n");
  EXPECT_EQ(UnescapeHTML("&#x41;&#66;&bogus;&&copy;&lt;/textarea&gt;</textarea>"),
            "AB&bogus;&\u00a9</textarea></textarea>");
  for (const char* yes : {"/a", "//cdn", "http://x", "https://x"}) EXPECT_TRUE(IsAbsoluteHref(yes));
  for (const char* no : {"about", "./x", "HTTP://x", ""}) EXPECT_FALSE(IsAbsoluteHref(no));
}

}  // namespace
}  // namespace quolm::document
