// HTML serialization of our node tree, following the WHATWG fragment serialization algorithm
// (void elements, raw-text elements, escaping), deterministic for equal trees.
#pragma once

#include <string>
#include <vector>

#include "document/node.h"

namespace quolm::document {

// Appends the serialization of `node` itself: an element with its start tag, contents and end
// tag; a document or fragment as its children; text escaped unless inside a raw-text element.
//
// Escaping: text `&` `<` `>` and U+00A0 become `&amp;` `&lt;` `&gt;` `&nbsp;`; attribute values
// are always double-quoted with `&` `"` and U+00A0 escaped. Doctypes print as
// `<!DOCTYPE name>`. Void HTML elements have no end tag; foreign elements always get one.
// Noscript contents are escaped like ordinary text, because our parser runs with scripting
// disabled and reads them as markup.
void AppendHTML(std::string& out, const Node& node);

// The serialization of each node, concatenated.
std::string HTML(const std::vector<Node*>& nodes);
std::string HTML(const Node& node);
// The concatenated serialization of the node's children.
std::string InnerHTML(const Node& node);

// For a text node its text; for any other node its inner HTML.
std::string TextContent(const Node& node);

}  // namespace quolm::document
