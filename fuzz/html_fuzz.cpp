// Fuzzes the HTML parser adapter: whole documents and fragments parsed in the context of an
// element, their serialization and deep clones.
//
// Input: the first byte picks the fragment context; the rest is the HTML.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "document/node.h"
#include "document/parse.h"
#include "document/serialize.h"
#include "fuzz/fuzz_check.h"

namespace {

namespace document = quolm::document;
using document::Namespace;
using document::Node;
using document::NodeType;

struct Context {
  const char* tag;  // null: no context element
  Namespace ns;
};

// Contexts that templates really parse in: elements a fragment can be rendered into, raw-text
// and escapable raw-text elements, table parts, and the foreign elements that switch the
// parser's namespace handling (SVG and MathML integration points included).
constexpr Context kContexts[] = {
    {nullptr, Namespace::kHtml},
    {"div", Namespace::kHtml},
    {"body", Namespace::kHtml},
    {"html", Namespace::kHtml},
    {"head", Namespace::kHtml},
    {"p", Namespace::kHtml},
    {"ul", Namespace::kHtml},
    {"table", Namespace::kHtml},
    {"tbody", Namespace::kHtml},
    {"tr", Namespace::kHtml},
    {"td", Namespace::kHtml},
    {"caption", Namespace::kHtml},
    {"colgroup", Namespace::kHtml},
    {"select", Namespace::kHtml},
    {"option", Namespace::kHtml},
    {"template", Namespace::kHtml},
    {"textarea", Namespace::kHtml},
    {"title", Namespace::kHtml},
    {"script", Namespace::kHtml},
    {"style", Namespace::kHtml},
    {"xmp", Namespace::kHtml},
    {"iframe", Namespace::kHtml},
    {"noscript", Namespace::kHtml},
    {"plaintext", Namespace::kHtml},
    {"frameset", Namespace::kHtml},
    {"x-custom", Namespace::kHtml},
    {"svg", Namespace::kSvg},
    {"g", Namespace::kSvg},
    {"foreignObject", Namespace::kSvg},
    {"desc", Namespace::kSvg},
    {"title", Namespace::kSvg},
    {"x-custom", Namespace::kSvg},
    {"math", Namespace::kMathMl},
    {"mi", Namespace::kMathMl},
    {"annotation-xml", Namespace::kMathMl},
    {"x-custom", Namespace::kMathMl},
};
constexpr size_t kContextCount = sizeof(kContexts) / sizeof(kContexts[0]);

// Every link of the tree agrees with its neighbours: a conversion that drops or doubles a link
// would make later edits corrupt memory far from the cause. Walks without recursion, since
// trees may be thousands of levels deep.
void CheckLinks(const Node& root) {
  std::vector<const Node*> pending{&root};
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    const Node* previous = nullptr;
    for (const Node* child = node->first_child(); child != nullptr; child = child->next_sibling()) {
      QUOLM_FUZZ_CHECK(child->parent() == node);
      QUOLM_FUZZ_CHECK(child->prev_sibling() == previous);
      QUOLM_FUZZ_CHECK(&child->arena() == &node->arena());
      previous = child;
      pending.push_back(child);
    }
    QUOLM_FUZZ_CHECK(node->last_child() == previous);
  }
}

// A deep clone serializes exactly as its original, whether made in a fresh arena or in the
// node's own one.
void CheckClones(const Node& node, const std::string& html) {
  auto arena = document::Arena::Create();
  Node* copy = arena->Clone(node);
  QUOLM_FUZZ_CHECK(copy->parent() == nullptr && copy->next_sibling() == nullptr);
  CheckLinks(*copy);
  QUOLM_FUZZ_CHECK(document::HTML(*copy) == html);
  if (node.type() == NodeType::kElement) {
    Node* local = document::CloneElement(node);
    QUOLM_FUZZ_CHECK(document::HTML(*local) == html);
  }
}

void FuzzDocument(std::string_view html) {
  auto tree = document::ParseDocument(html);
  if (!tree.ok()) return;  // nesting beyond the limit
  QUOLM_FUZZ_CHECK(tree->root->type() == NodeType::kDocument);
  CheckLinks(*tree->root);
  std::string out = document::HTML(*tree->root);
  CheckClones(*tree->root, out);
  // The serializer's output goes through the parser again: it reaches states hand-written
  // input rarely does (everything quoted and escaped).
  auto again = document::ParseDocument(out);
  QUOLM_FUZZ_CHECK(again.ok());
  CheckLinks(*again->root);
  document::HTML(*again->root);
}

void FuzzFragment(std::string_view html, const Context& context) {
  auto arena = document::Arena::Create();
  Node* parent = context.tag == nullptr ? nullptr : arena->NewElement(context.tag, context.ns);
  auto nodes = document::ParseFragment(html, parent, *arena);
  if (!nodes.ok()) return;
  for (const Node* node : *nodes) {
    QUOLM_FUZZ_CHECK(node->parent() == nullptr);
    CheckLinks(*node);
    CheckClones(*node, document::HTML(*node));
  }
  document::HTML(*nodes);
  if (parent != nullptr) {
    // Rendered output lands inside the context element (where raw-text contexts serialize it
    // unescaped): attach and serialize it there.
    for (Node* node : *nodes) QUOLM_FUZZ_CHECK(parent->AppendChild(node));
    CheckLinks(*parent);
    CheckClones(*parent, document::HTML(*parent));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Context& context = kContexts[data[0] % kContextCount];
  std::string_view html(reinterpret_cast<const char*>(data) + 1, size - 1);
  FuzzDocument(html);
  FuzzFragment(html, context);
  return 0;
}
