// Fuzzes the CSS selector parser and matcher: arbitrary selector text is compiled, then
// matched over a fixed tree. Text that does not parse must match nothing; text that parses
// must give the same answers through every query entry point.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document/match.h"
#include "document/node.h"
#include "document/parse.h"
#include "document/selector.h"
#include "fuzz/fuzz_check.h"

namespace {

namespace document = quolm::document;
using document::Node;
using document::SelectorGroup;

// A page with what selectors distinguish: ids, classes, repeated attributes, case variants,
// empty elements, comments, foreign content with namespaced attributes. The long sibling list
// and the deep chain are past the matcher's direct walks, so its memoized paths run too.
std::string FixedPage() {
  std::string html =
      "<!DOCTYPE html><html lang=en><head><title>t</title></head><body>"
      "<div id=a class='c d' a=b lang=en-us data-x=''><p a='x y' A=z>t</p><p a=x a=y></p>"
      "<ul><li a=b-c class=c></li><li></li><!-- c --><li>x</li></ul></div>"
      "<svg viewBox='0 0 1 1'><g><circle xlink:href='#a' r=1 /></g>"
      "<foreignObject><b class=c></b></foreignObject></svg>"
      "<math><mi>x</mi></math><table><tr><td>1<td id=a>2</table><x-y></x-y>";
  html += "<section>";
  for (int i = 0; i < 40; ++i) html += i % 3 == 0 ? "<div class=n>" : "<span>";
  html += "leaf";
  for (int i = 39; i >= 0; --i) html += i % 3 == 0 ? "</div>" : "</span>";
  html += "</section><ol>";
  const char* kinds[] = {"li", "p", "span"};
  for (int i = 0; i < 70; ++i) {
    std::string tag = kinds[i % 3];
    html += "<" + tag + (i % 5 == 0 ? " class=c" : "") + ">" + "</" + tag + ">";
  }
  html += "</ol><p></p></body></html>";
  return html;
}

struct Fixture {
  document::Tree page;
  std::shared_ptr<document::Arena> arena = document::Arena::Create();
  // Parentless top-level nodes, as a rendered fragment has them.
  std::vector<Node*> fragment;
  // Every element of the page and of the fragment, in document order per root.
  std::vector<Node*> page_elements;

  Fixture() {
    auto parsed = document::ParseDocument(FixedPage());
    QUOLM_FUZZ_CHECK(parsed.ok());
    page = *parsed;
    auto nodes =
        document::ParseFragment("<p class=c>a</p><b id=a><i></i></b>text<i></i>", nullptr, *arena);
    QUOLM_FUZZ_CHECK(nodes.ok());
    fragment = *nodes;
    for (const Node* node = page.root; node != nullptr; node = Next(node, page.root)) {
      if (node->IsElement()) page_elements.push_back(const_cast<Node*>(node));
    }
  }

  static const Node* Next(const Node* node, const Node* root) {
    if (node->first_child() != nullptr) return node->first_child();
    while (node != root && node->next_sibling() == nullptr) node = node->parent();
    return node == root ? nullptr : node->next_sibling();
  }
};

const Fixture& TheFixture() {
  static const Fixture* fixture = new Fixture();
  return *fixture;
}

void CheckInvalid(const Fixture& f, std::string_view text) {
  std::vector<std::string> selectors{std::string(text)};
  QUOLM_FUZZ_CHECK(document::QueryRoot(f.page.root, selectors).empty());
  QUOLM_FUZZ_CHECK(document::QueryAll(f.page.root, selectors).empty());
  QUOLM_FUZZ_CHECK(document::Query(f.page.root, selectors) == nullptr);
  for (const Node* element : f.page_elements) {
    QUOLM_FUZZ_CHECK(!document::Matches(*element, text));
  }
  for (const Node* node : f.fragment) QUOLM_FUZZ_CHECK(!document::Matches(*node, text));
}

void CheckValid(const Fixture& f, std::string_view text, const SelectorGroup& group) {
  // A query shares one matcher (and its memo) over all elements; Matches starts afresh for
  // each. They must agree.
  std::vector<Node*> all = document::QueryRoot(f.page.root, group);
  std::vector<Node*> expected;
  for (Node* element : f.page_elements) {
    if (document::Matches(*element, group)) expected.push_back(element);
  }
  QUOLM_FUZZ_CHECK(all == expected);
  std::vector<Node*> below = document::QueryAll(f.page.root, group);
  QUOLM_FUZZ_CHECK(below == all);  // the document node itself is never a match
  Node* first = document::Query(f.page.root, group);
  QUOLM_FUZZ_CHECK(first == (all.empty() ? nullptr : all.front()));
  // The cached, text-based entry points agree with the compiled group.
  QUOLM_FUZZ_CHECK(document::QueryRoot(f.page.root, {std::string(text)}) == all);
  // The text as the argument of :is() and :not() (nested one level deeper, matched through
  // the nested-argument code) selects the same elements and their complement. Past the nesting
  // limit the wrapped text no longer parses, which is fine.
  std::string inner(text);
  auto is = document::ParseSelectorGroup(":is(" + inner + ")");
  auto is_not = document::ParseSelectorGroup(":not(" + inner + ")");
  if (is.ok() && is_not.ok()) {
    std::vector<Node*> complement;
    for (Node* element : f.page_elements) {
      if (!document::Matches(*element, group)) complement.push_back(element);
    }
    QUOLM_FUZZ_CHECK(document::QueryRoot(f.page.root, **is) == all);
    QUOLM_FUZZ_CHECK(document::QueryRoot(f.page.root, **is_not) == complement);
  }
  for (Node* node : f.fragment) {
    std::vector<Node*> matches = document::QueryRoot(node, group);
    bool self = document::Matches(*node, group);
    QUOLM_FUZZ_CHECK(self == (!matches.empty() && matches.front() == node));
    QUOLM_FUZZ_CHECK(self == document::Matches(*node, text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Fixture& f = TheFixture();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = document::ParseSelectorGroup(text);
  auto compiled = document::CompileSelector(text);
  QUOLM_FUZZ_CHECK(parsed.ok() == (compiled != nullptr));
  if (!parsed.ok()) {
    QUOLM_FUZZ_CHECK(!parsed.error().message().empty());
    CheckInvalid(f, text);
    return 0;
  }
  QUOLM_FUZZ_CHECK(!(*parsed)->selectors.empty());
  CheckValid(f, text, **parsed);
  return 0;
}
