// The tree operations all directives share: attribute lookup and removal with their case
// rules, forwarding attributes onto included markup, serialization for messages.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "data/value.h"
#include "document/node.h"

namespace quolm::document {

using Keys = std::vector<std::string_view>;

// The first attribute whose key equals any of `keys` ignoring case; an empty attribute when
// there is none or `element` is not an element.
Attribute GetAttribute(const Node* element, const Keys& keys);
// Every attribute whose key equals any of `keys` ignoring case, in attribute order.
std::vector<Attribute> GetAttributes(const Node* element, const Keys& keys);
// The first attribute whose key equals one of `keys` exactly, read as a decimal integer; 0
// when absent or not an integer.
int64_t GetAttributeInt(const Node* element, const Keys& keys);
// Removes every attribute whose key equals one of `keys` exactly.
void RemoveAttributes(Node* element, const Keys& keys);
// Detaches the node; a node without a parent becomes an empty comment instead.
void RemoveElement(Node* element);
// Copies the placeholder's attributes onto the first element of `fragments`: keys in
// `skip_keys` are skipped, keys in `appending_keys` are appended, others replace or add.
void ForwardAttributes(const Node* placeholder, const std::vector<Node*>& fragments,
                       const Keys& appending_keys, const Keys& skip_keys);
base::Result<std::string> NodesToHTMLString(const std::vector<Node*>& nodes);
// The element's HTML with entities decoded, for quoting in messages.
std::string ElementString(const Node* element);
// A text node's text, or the inner HTML of any other node; unescaped when asked and the
// result holds an ampersand.
std::string TextContent(const Node& node, bool unescape);
// True for "http://", "https://", "//" and "/" prefixes (case-sensitive).
bool IsAbsoluteHref(std::string_view href);
// Decodes HTML character references (named and numeric), as an HTML text would be read.
std::string UnescapeHTML(std::string_view text);

}  // namespace quolm::document
