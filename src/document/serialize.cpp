/*
 * Writes a node tree as HTML by appending to one string that the caller owns. AppendHTML visits
 * the nodes in a single loop that follows child, sibling and parent links. For each node, Open
 * writes what precedes the children and tells the loop whether to go down, and Close writes the
 * end tag. The functions that return a string are thin layers over that loop.
 */
#include "document/serialize.h"

#include <string_view>

#include "base/html_escape.h"

namespace quolm::document {

namespace {

// Open and Close both ask this, so an element whose children are skipped also gets no end tag. The
// namespace test comes first because a foreign element may share a name: an SVG "link" still has
// its children and end tag written.
bool IsVoidElement(const Node& node) {
  if (node.ns() != Namespace::kHtml) return false;
  static constexpr std::string_view kVoid[] = {
      "area", "base",  "basefont", "bgsound", "br",   "col",   "embed",  "frame", "hr",
      "img",  "input", "keygen",   "link",    "meta", "param", "source", "track", "wbr"};
  const std::string& tag = node.data();
  for (std::string_view name : kVoid) {
    if (tag == name) return true;
  }
  return false;
}

// Only the direct parent counts. A text node without a parent is escaped like ordinary text.
bool IsRawTextParent(const Node* parent) {
  if (parent == nullptr || parent->type() != NodeType::kElement ||
      parent->ns() != Namespace::kHtml) {
    return false;
  }
  static constexpr std::string_view kRaw[] = {"style",   "script",   "xmp",      "iframe",
                                              "noembed", "noframes", "plaintext"};
  const std::string& tag = parent->data();
  for (std::string_view name : kRaw) {
    if (tag == name) return true;
  }
  return false;
}

void AppendStartTag(std::string& out, const Node& element) {
  out += '<';
  out += element.data();
  for (const Attribute& attribute : element.attributes()) {
    out += ' ';
    // An attribute with ns "xlink" and key "href" prints as xlink:href. The default namespace
    // declaration has "xmlns" as both ns and key and must print as plain xmlns, not xmlns:xmlns.
    if (!attribute.ns.empty() && !(attribute.ns == "xmlns" && attribute.key == "xmlns")) {
      out += attribute.ns;
      out += ':';
    }
    out += attribute.key;
    out += "=\"";
    base::AppendHtmlEscaped(out, attribute.value, base::HtmlEscape::kAttributeValue);
    out += '"';
  }
  out += '>';
}

// Writes what comes before a node's children; returns false when its children are not to be
// written (void elements, leaves).
bool Open(std::string& out, const Node& node) {
  switch (node.type()) {
    case NodeType::kElement:
      AppendStartTag(out, node);
      return !IsVoidElement(node);
    case NodeType::kText:
      if (IsRawTextParent(node.parent())) {
        out += node.data();
      } else {
        base::AppendHtmlEscaped(out, node.data(), base::HtmlEscape::kTextNode);
      }
      return false;
    case NodeType::kComment:
      out += "<!--";
      out += node.data();
      out += "-->";
      return false;
    case NodeType::kDoctype:
      out += "<!DOCTYPE ";
      out += node.data();
      out += '>';
      return false;
    case NodeType::kRaw:
      // Written byte for byte, so the data must already be markup.
      out += node.data();
      return false;
    case NodeType::kDocument:
    case NodeType::kFragment:
      return true;
    case NodeType::kError:
      return false;
  }
  return false;
}

void Close(std::string& out, const Node& node) {
  if (node.type() != NodeType::kElement || IsVoidElement(node)) return;
  out += "</";
  out += node.data();
  out += '>';
}

}  // namespace

void AppendHTML(std::string& out, const Node& root) {
  // Walks by links, so depth costs no stack.
  const Node* node = &root;
  while (true) {
    // An element without children falls through to Close, giving `<p></p>`. Leaves get there too,
    // but Close writes nothing for them.
    if (Open(out, *node) && node->first_child() != nullptr) {
      node = node->first_child();
      continue;
    }
    Close(out, *node);
    // The last sibling ends its parent, so climb and close until some ancestor has a next sibling.
    // In `<ul><li>a</li></ul>` the text "a" closes li, then ul. The root is tested before its
    // sibling link, otherwise the walk would run on into nodes beside the root.
    while (node != &root && node->next_sibling() == nullptr) {
      node = node->parent();
      Close(out, *node);
    }
    if (node == &root) return;
    node = node->next_sibling();
  }
}

std::string HTML(const std::vector<Node*>& nodes) {
  std::string out;
  for (const Node* node : nodes) {
    if (node != nullptr) AppendHTML(out, *node);
  }
  return out;
}

std::string HTML(const Node& node) {
  std::string out;
  AppendHTML(out, node);
  return out;
}

std::string InnerHTML(const Node& node) {
  std::string out;
  for (const Node* child = node.first_child(); child != nullptr; child = child->next_sibling()) {
    AppendHTML(out, *child);
  }
  return out;
}

std::string TextContent(const Node& node) {
  if (node.type() == NodeType::kText) return node.data();
  return InnerHTML(node);
}

}  // namespace quolm::document
