/*
 * Runs CSS selectors on parsed documents and compares the ids of the elements found with expected
 * lists. For the fixture tests SetUp parses the page anew into tree_, and Select sends one
 * selector through QueryAll and Ids. The remaining tests parse small documents of their own and
 * also call ParseSelectorGroup and CompileSelector directly, to check refused input, error text
 * and the cache under several threads.
 */
#include "document/selector.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "document/match.h"
#include "document/parse.h"
#include "document/serialize.h"

namespace quolm::document {
namespace {

// Each element of the fixture has an id; results are compared as the list of ids.
constexpr const char* kPage = R"(<!DOCTYPE html>
<html id="html"><head id="head"><meta id="m1" name="layout:x" content="1"><meta id="m2" name="description"></head>
<body id="body">
  <div id="d1" class="card big" qm-if="a" lang="en-GB" data-x="Hello World">
    <p id="p1" qm-if="b">one</p>
    <p id="p2" title="">two</p>
    <span id="s1"></span>
    <p id="p3"><!-- only a comment --></p>
  </div>
  <ul id="u1" qm-each="item in items">
    <li id="l1" qm-if="x"><b id="b1" qm-if="y">x</b></li>
    <li id="l2" QM-IF="z" qm-if="w"></li>
  </ul>
  <section id="x1" x="1"><section id="x2" x="2"><i id="x3" x="3"></i></section></section>
  <svg id="svg" viewBox="0 0 1 1"><foreignObject id="fo"></foreignObject></svg>
</body></html>)";

std::vector<std::string> Ids(const std::vector<Node*>& nodes) {
  std::vector<std::string> ids;
  for (const Node* node : nodes) {
    // An element without an id still adds an entry, "?", so an unexpected match cannot go
    // unnoticed. The nodes must not be null.
    const Attribute* id = node->FindAttribute("id");
    ids.push_back(id != nullptr ? id->value : "?");
  }
  return ids;
}

class SelectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto parsed = ParseDocument(kPage);
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on an empty tree_.
    ASSERT_TRUE(parsed.ok());
    tree_ = *parsed;
  }
  std::vector<std::string> Select(const std::string& selector) {
    return Ids(QueryAll(tree_.root, std::vector<std::string>{selector}));
  }
  Tree tree_;
};

TEST_F(SelectorTest, MatchesInDocumentOrder) {
  using Ids = std::vector<std::string>;
  // Within this test Ids names the vector type and hides the function of that name, so results
  // come through Select.
  struct Case {
    // Written as a C++ literal, "#\\70 1" reaches the parser as #\70 1: hex 70 is the letter p and
    // the space ends the escape, which makes it #p1.
    const char* selector;
    // Ids stand in document order, each element once: "#p1, #d1" gives d1 first, and l2 appears
    // once for [qm-if] though it carries the attribute twice. Either of its values, z or w, is
    // enough to match.
    Ids expected;
  };
  // The children of the div are p1, p2, s1, p3. So :nth-child(odd) picks places 1 and 3, p1 and
  // s1, while -n+2 gives 2 for n=0 and 1 for n=1, hence p1 and p2. Counted among p elements alone,
  // 2n+1 picks p1 and p3. An empty operand of ^= matches nothing, and ~= compares single words, so
  // 'card big' fails. A comment does not stop p3 from being :empty.
  const Case cases[] = {
      {"p", {"p1", "p2", "p3"}},
      {"P", {"p1", "p2", "p3"}},
      {"*#d1", {"d1"}},
      {".card.big", {"d1"}},
      {".card.small", {}},
      {"div > p", {"p1", "p2", "p3"}},
      {"body > p", {}},
      {"body p", {"p1", "p2", "p3"}},
      {"p + p", {"p2"}},
      {"p ~ p", {"p2", "p3"}},
      {"p+span", {"s1"}},
      {"[qm-if]", {"d1", "p1", "l1", "b1", "l2"}},
      {"[QM-IF='z']", {"l2"}},
      {"[qm-if=w]", {"l2"}},
      {"[title]", {"p2"}},
      {"[title='']", {"p2"}},
      {"[title^='']", {}},
      {"[class~=big]", {"d1"}},
      {"[class~='card big']", {}},
      {"[lang|=en]", {"d1"}},
      {"[lang|=EN i]", {"d1"}},
      {"[lang|=EN]", {}},
      {"[data-x^=Hello]", {"d1"}},
      {"[data-x$='World']", {"d1"}},
      {"[data-x*='o W']", {"d1"}},
      {"[data-x='hello world' i]", {"d1"}},
      {"[data-x='hello world'i]", {"d1"}},
      {"[data-x='hello world' s]", {}},
      {"[x=\"2\"]", {"x2"}},
      {"[x=2]", {"x2"}},
      {"head meta[name^='layout:']", {"m1"}},
      {"meta[name=description]", {"m2"}},
      {"li:first-child", {"l1"}},
      {"li:last-child", {"l2"}},
      {"b:only-child", {"b1"}},
      {":root", {"html"}},
      {"p:empty", {"p3"}},
      {"div :nth-child(2)", {"p2"}},
      {"div > :nth-child(odd)", {"p1", "s1"}},
      {"div > :nth-child(-n+2)", {"p1", "p2"}},
      {"div > :nth-last-child(1)", {"p3"}},
      {"div > p:nth-of-type(2n + 1)", {"p1", "p3"}},
      {"div > p:nth-last-of-type(3)", {"p1"}},
      {"div > :first-of-type", {"p1", "s1"}},
      {"div > :last-of-type", {"s1", "p3"}},
      {"div > :only-of-type", {"s1"}},
      {"p:not([qm-if])", {"p2", "p3"}},
      {"p:not(#p1, #p2)", {"p3"}},
      {"div:has(> span)", {"d1"}},
      {"ul:has(b)", {"u1"}},
      {":has(+ ul)", {"d1"}},
      {"p:has(~ span)", {"p1", "p2"}},
      {":is(span, b)", {"s1", "b1"}},
      {"svg", {"svg"}},
      {"foreignObject", {"fo"}},
      {"[viewbox]", {"svg"}},
      {"#p1, #d1", {"d1", "p1"}},
      {"x1", {}},
      {"#\\70 1", {"p1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Select(c.selector), c.expected) << c.selector;
  }
}

// Complex selectors inside :not() look at ancestors of the element, and "[x] [x]" must not
// be satisfied by the element itself.
TEST_F(SelectorTest, NotWithDescendantCombinators) {
  // Five elements carry qm-if; l1, b1 and l2 sit below u1, which has qm-each, so d1 and p1 remain.
  EXPECT_EQ(Select("[qm-if]:not([qm-each] [qm-if])"), (std::vector<std::string>{"d1", "p1"}));
  EXPECT_EQ(Select("[x]:not([x] [x])"), (std::vector<std::string>{"x1"}));
  EXPECT_EQ(Select("[x] [x]"), (std::vector<std::string>{"x2", "x3"}));
  // The added conditions must drop nothing: no element has both qm-each and qm-if, and none has an
  // attribute b.
  EXPECT_EQ(Select("[qm-if]:not([qm-each] [qm-if], [qm-each][qm-if]):not([b] [qm-if])"),
            (std::vector<std::string>{"d1", "p1"}));
  EXPECT_EQ(Select("[qm-each]:not([qm-each] [qm-each])"), (std::vector<std::string>{"u1"}));
}

TEST_F(SelectorTest, QueryVariants) {
  Node* div = Query(tree_.root, {"div"});
  ASSERT_NE(div, nullptr);
  // QueryAll looks below the start node only, while QueryRoot counts the node itself, so d1 shows
  // up just in the second result.
  EXPECT_EQ(Ids(QueryAll(div, {"[qm-if]"})), (std::vector<std::string>{"p1"}));
  EXPECT_EQ(Ids(QueryRoot(div, {"[qm-if]"})), (std::vector<std::string>{"d1", "p1"}));
  // Several selectors give one merged list in document order: s1 comes last although span is named
  // first.
  EXPECT_EQ(Ids(QueryRoot(div, {"span", "[qm-if]"})), (std::vector<std::string>{"d1", "p1", "s1"}));
  // Matching sees ancestors outside the query node.
  EXPECT_EQ(Ids(QueryAll(div, {"body p"})), (std::vector<std::string>{"p1", "p2", "p3"}));
  EXPECT_EQ(Ids({Query(tree_.root, {"p", "span"})}), (std::vector<std::string>{"p1"}));
  EXPECT_EQ(Query(tree_.root, {"table"}), nullptr);
  EXPECT_EQ(Query(nullptr, {"p"}), nullptr);
  EXPECT_TRUE(QueryAll(nullptr, {"p"}).empty());
  EXPECT_TRUE(Matches(*div, ".card"));
  // The root is the document node, not an element, so even * does not match it.
  EXPECT_FALSE(Matches(*tree_.root, "*"));
}

TEST(SelectorParseTest, InvalidSelectorsMatchNothing) {
  auto tree = ParseDocument("<p a=1>x</p>");
  ASSERT_TRUE(tree.ok());
  // Some entries are valid CSS that this parser refuses, such as p::before and a|b. A leading
  // combinator, as in "> p", is accepted inside :has() but not here.
  const char* invalid[] = {"",        "p,",     ",p",     "p >",       "> p",
                           "[a",      "[a=]",   "[a='1]", "p::before", ":nope",
                           "p:not(",  ":not()", "a|b",    "[a~b]",     ":nth-child(x)",
                           "#",       ".",      "p q)",   "p!",        ":nth-child(2n+)",
                           "[a=1 x]", ":has()"};
  for (const char* selector : invalid) {
    EXPECT_FALSE(ParseSelectorGroup(selector).ok()) << selector;
    EXPECT_EQ(CompileSelector(selector), nullptr) << selector;
    // The document holds a p with a=1, so a parser that kept the readable half of "p," or "[a=1
    // x]" would find something.
    EXPECT_TRUE(QueryAll(tree->root, {selector}).empty()) << selector;
  }
  // The text fills bytes 0 to 2, so byte 3 in the message is the end of the input.
  auto failure = ParseSelectorGroup("p[a");
  ASSERT_FALSE(failure.ok());
  EXPECT_EQ(failure.error().message(),
            "invalid selector \"p[a\": expected an attribute operator "
            "or \"]\" at byte 3");
  std::string nested;
  for (int i = 0; i < 100; ++i) nested += ":not(";
  // The parentheses are balanced, so the refusal cannot come from a missing one.
  EXPECT_FALSE(ParseSelectorGroup(nested + "p" + std::string(100, ')')).ok());
}

TEST(SelectorParseTest, CacheReturnsTheSameCompiledGroupAcrossThreads) {
  auto tree =
      ParseDocument("<div qm-if=a><p qm-if=b></p></div><ul qm-each=x><li qm-if=c></li></ul>");
  ASSERT_TRUE(tree.ok());
  const std::string selector = "[qm-if]:not([qm-each] [qm-if], [qm-each][qm-if])";
  std::vector<std::thread> threads;
  std::vector<size_t> counts(4);
  for (size_t t = 0; t < counts.size(); ++t) {
    // t is captured by value because the loop goes on changing it; each thread then writes only
    // its own element of counts.
    threads.emplace_back([&, t] {
      // The div and the p match and the li below qm-each does not: 2 matches times 200 rounds give
      // the 400 expected below.
      for (int i = 0; i < 200; ++i) counts[t] += QueryRoot(tree->root, {selector}).size();
      // Each thread parses with its own parser.
      for (int i = 0; i < 50; ++i) {
        auto own = ParseDocument("<ul qm-each=x><li qm-if=c>" + std::to_string(i) + "</li></ul>");
        // Inside the lambda a failed ASSERT ends only this thread's work, not the test.
        ASSERT_TRUE(own.ok());
        EXPECT_EQ(QueryRoot(own->root, {selector}).size(), 0u);
      }
    });
  }
  // All threads must be joined before counts is read.
  for (auto& thread : threads) thread.join();
  for (size_t count : counts) EXPECT_EQ(count, 400u);
  // Equal results mean that the second call got the cached group rather than a newly compiled one.
  EXPECT_EQ(CompileSelector(selector), CompileSelector(selector));
}

}  // namespace
}  // namespace quolm::document
