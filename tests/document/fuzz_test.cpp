/*
 * Feeds random HTML and random selectors to the document code and checks that it copes with them.
 * Two generators glue fragments of syntax together, and each test drives one of them from its own
 * seeded engine. The HTML test parses, serializes and parses again until the output should have
 * settled, then parses the same input as a fragment in several contexts. The selector test runs
 * its strings against one small fixed tree and compares the parser's verdict with what the query
 * finds. Beyond those checks, running to the end without a crash is the result that counts.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "document/match.h"
#include "document/parse.h"
#include "document/selector.h"
#include "document/serialize.h"

namespace quolm::document {
namespace {

// Random input built from pieces that reach the interesting states of the parser (tags of
// every kind, attributes, entities, comments, raw text, foreign content, bad bytes).
std::string RandomHtml(std::mt19937& rng) {
  // Opening tags come without their closing bracket, so attribute pieces drawn next can land
  // inside the tag, and a missing bracket leaves it open. The byte pieces mix valid UTF-8 with
  // broken sequences: \xC2 alone is a cut-off lead byte, while \xC2\xA0 is a complete character.
  // The reference &#1114112; is 0x110000, one past the last Unicode code point.
  static const char* kPieces[] = {"<div",
                                  "<p",
                                  "<table",
                                  "<tr",
                                  "<td",
                                  "<template",
                                  "<svg",
                                  "<math",
                                  "<script",
                                  "<style",
                                  "<textarea",
                                  "<select",
                                  "<option",
                                  "<b",
                                  "<a",
                                  "<li",
                                  "<frameset",
                                  "<plaintext",
                                  "</div>",
                                  "</p>",
                                  "</table>",
                                  "</b>",
                                  "</template>",
                                  "</svg>",
                                  "</script>",
                                  "<!--",
                                  "-->",
                                  "<!DOCTYPE html>",
                                  "<![CDATA[",
                                  "]]>",
                                  ">",
                                  "/>",
                                  " qm-if=a",
                                  " QM-IF='b'",
                                  " x=\"",
                                  "\"",
                                  "'",
                                  "=",
                                  "&amp;",
                                  "&nbsp",
                                  "&#x0;",
                                  "&#1114112;",
                                  "&",
                                  "<",
                                  "\0",
                                  "\xff",
                                  "\xC2",
                                  "\xC2\xA0",
                                  "\xF0\x9F\x98\x80",
                                  "\r\n",
                                  " ",
                                  "text",
                                  "<foreignObject",
                                  "<xmp",
                                  "<noscript",
                                  "<image",
                                  "<isindex",
                                  "<body",
                                  "<html",
                                  "<head",
                                  "</body>",
                                  "</html>"};
  // Derived from the array, so a new piece is drawn without changing a number here.
  constexpr size_t kCount = sizeof(kPieces) / sizeof(kPieces[0]);
  std::string html;
  // Both bounds are inclusive. A draw of 0 gives an empty document, which has to parse as well.
  size_t pieces = std::uniform_int_distribution<size_t>(0, 60)(rng);
  for (size_t i = 0; i < pieces; ++i) {
    const char* piece = kPieces[std::uniform_int_distribution<size_t>(0, kCount - 1)(rng)];
    // As a C string the "\0" piece is empty, and appending it would add nothing. It is recognised
    // by its first byte and appended as a single character instead.
    if (piece[0] == '\0') {
      html += '\0';
    } else {
      html += piece;
    }
    // After about one piece in ten a random byte follows, which reaches values and positions that
    // the table does not list.
    if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) {
      html += static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
    }
  }
  return html;
}

std::string RandomSelector(std::mt19937& rng) {
  // Brackets, quotes and parentheses are separate pieces, so many strings end up unbalanced. "\\31
  // " is a CSS escape for the digit 1, where the space ends the hex digits and belongs to the
  // escape.
  static const char* kPieces[] = {"p",
                                  "div",
                                  "*",
                                  "#a",
                                  ".c",
                                  "[a]",
                                  "[a=b]",
                                  "[a~='x y']",
                                  "[a|=b i]",
                                  "[a^=\"",
                                  "]",
                                  "[",
                                  " ",
                                  " > ",
                                  " + ",
                                  " ~ ",
                                  ",",
                                  ":not(",
                                  ":has(",
                                  ":is(",
                                  ")",
                                  ":nth-child(",
                                  "2n+1",
                                  "-n",
                                  "odd",
                                  ":first-child",
                                  ":root",
                                  ":empty",
                                  "::before",
                                  "\\",
                                  "\\31 ",
                                  "'",
                                  "\"",
                                  "\xff",
                                  "|",
                                  "qm-if",
                                  ":only-of-type",
                                  ":nth-last-of-type(3)"};
  constexpr size_t kCount = sizeof(kPieces) / sizeof(kPieces[0]);
  std::string selector;
  // At least one piece is drawn and no piece is empty, so the selector is never the empty string.
  size_t pieces = std::uniform_int_distribution<size_t>(1, 12)(rng);
  for (size_t i = 0; i < pieces; ++i) {
    selector += kPieces[std::uniform_int_distribution<size_t>(0, kCount - 1)(rng)];
  }
  return selector;
}

TEST(FuzzTest, ParserAndSerializerSurviveRandomInput) {
  // A fixed seed makes a failure repeat on the next run with the same standard library. Changing
  // the pieces or the order of the draws changes all inputs that follow.
  std::mt19937 rng(20240501);
  for (int i = 0; i < 3000; ++i) {
    std::string html = RandomHtml(rng);
    auto tree = ParseDocument(html);
    // No input may be rejected: broken markup has to become a tree, not an error.
    ASSERT_TRUE(tree.ok()) << tree.error().message();
    std::string out = HTML(*tree->root);
    // Serializing what the parser made and parsing it again settles after one round (the
    // parser's fix-ups are done by then). Plaintext is the known exception: everything after
    // it is text, end tags included, so each round adds to it.
    auto again = ParseDocument(out);
    ASSERT_TRUE(again.ok());
    std::string twice = HTML(*again->root);
    auto third = ParseDocument(twice);
    ASSERT_TRUE(third.ok());
    if (out.find("<plaintext") == std::string::npos) {
      // The comparison is between the second and third output, because the first may still change
      // when parsed again. The random input is printed, as it is what reproduces a failure.
      EXPECT_EQ(HTML(*third->root), twice) << html;
    }
    // One arena serves the six contexts of this round and is replaced in the next, so nodes do not
    // pile up over 3000 rounds.
    auto arena = Arena::Create();
    // The context element changes how the same text is parsed: tr expects table content, svg is
    // foreign content, and textarea holds text without tags.
    for (const char* context : {"div", "tr", "svg", "textarea", "template", "x-y"}) {
      Node* element = arena->NewElement(
          context, std::string_view(context) == "svg" ? Namespace::kSvg : Namespace::kHtml);
      auto nodes = ParseFragment(html, element, *arena);
      ASSERT_TRUE(nodes.ok());
      // The string is dropped on purpose; walking whatever nodes came out is the check.
      HTML(*nodes);
    }
  }
}

TEST(FuzzTest, SelectorParserAndMatcherSurviveRandomInput) {
  std::mt19937 rng(777);
  // Parsed once and shared by the 20,000 selectors, since querying is not meant to change it.
  auto tree = ParseDocument(
      "<div id=a class=c a=b><p a='x y'>t</p><ul><li a=b-c></li><li></li></ul></div><p></p>");
  ASSERT_TRUE(tree.ok());
  for (int i = 0; i < 20000; ++i) {
    std::string selector = RandomSelector(rng);
    auto parsed = ParseSelectorGroup(selector);
    // The query receives the text, not the parsed group, so it runs for rejected selectors too.
    // Those must find nothing; for accepted ones no particular result is expected.
    std::vector<Node*> found = QueryRoot(tree->root, {selector});
    if (!parsed.ok()) {
      EXPECT_TRUE(found.empty()) << selector;
    }
  }
}

}  // namespace
}  // namespace quolm::document
