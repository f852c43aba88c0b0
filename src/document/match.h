// Selector matching and queries over our node tree: whether an element matches a selector
// group, and the matching descendants of a node in document order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "document/node.h"
#include "document/selector.h"

namespace quolm::document {

// Selector semantics, where HTML leaves a choice:
// - Attribute names compare ignoring ASCII case; values exactly unless the `i` flag is given.
//   Only attributes without a namespace are seen (xlink:href is not [href]).
// - An element whose attribute appears several times matches an attribute selector when ANY
//   of those attributes matches: `<p a=x a=y>` matches both [a=x] and [a=y]. The same holds
//   for class and id.
// - :root is an element whose parent is a document, a fragment holder or nothing.
// - Matching looks at the whole tree the element is in, not only below the query node.

// True when `element` is an element matching any selector of the group.
bool Matches(const Node& element, const SelectorGroup& group);
// The same for selector text (compiled through the cache); false when it does not parse.
bool Matches(const Node& element, std::string_view selector);

// The selectors are joined with ", " into one group. An invalid group or a null node gives no
// result. Query returns the first matching descendant in document order (parent before
// children); QueryAll every matching descendant; QueryRoot the same as QueryAll with `node`
// itself first when it matches.
Node* Query(const Node* node, const std::vector<std::string>& selectors);
std::vector<Node*> QueryAll(const Node* node, const std::vector<std::string>& selectors);
std::vector<Node*> QueryRoot(const Node* node, const std::vector<std::string>& selectors);

// The same with a compiled group.
Node* Query(const Node* node, const SelectorGroup& group);
std::vector<Node*> QueryAll(const Node* node, const SelectorGroup& group);
std::vector<Node*> QueryRoot(const Node* node, const SelectorGroup& group);

}  // namespace quolm::document
