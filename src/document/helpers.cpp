/*
 * Looks up and edits attributes on nodes, carries a placeholder's attributes over to replacement
 * markup, and turns nodes back into text. Keys are compared in two ways, folding case or exactly,
 * and the choice each function makes decides which attributes it sees. The attribute lookups give
 * an empty result for a null or non-element node, so a caller need not check first. Text whose
 * character references must be decoded ends up in UnescapeHTML, which runs the HTML parser over a
 * short-lived arena.
 */
#include "document/helpers.h"

#include "base/fold.h"
#include "base/text.h"
#include "data/value.h"
#include "document/parse.h"
#include "document/serialize.h"

namespace quolm::document {

namespace {

bool FoldMatches(std::string_view key, const Keys& keys) {
  for (std::string_view k : keys) {
    if (base::EqualFold(key, k)) return true;
  }
  return false;
}

bool ExactMatches(std::string_view key, const Keys& keys) {
  for (std::string_view k : keys) {
    if (key == k) return true;
  }
  return false;
}

}  // namespace

Attribute GetAttribute(const Node* element, const Keys& keys) {
  if (element == nullptr || !element->IsElement()) return {};
  // The order of the attributes decides, not the order of `keys`: with keys {a, b} and attributes
  // b, a the result is b.
  for (const Attribute& a : element->attributes()) {
    if (FoldMatches(a.key, keys)) return a;
  }
  return {};
}

std::vector<Attribute> GetAttributes(const Node* element, const Keys& keys) {
  std::vector<Attribute> out;
  if (element == nullptr || !element->IsElement()) return out;
  for (const Attribute& a : element->attributes()) {
    if (FoldMatches(a.key, keys)) out.push_back(a);
  }
  return out;
}

int64_t GetAttributeInt(const Node* element, const Keys& keys) {
  if (element == nullptr || !element->IsElement()) return 0;
  for (const Attribute& a : element->attributes()) {
    // The first exact match settles the result: if its value does not parse, 0 is returned and
    // later matches are not tried.
    if (ExactMatches(a.key, keys)) return base::ParseInt(a.value).value_or(0);
  }
  return 0;
}

void RemoveAttributes(Node* element, const Keys& keys) {
  if (element == nullptr || !element->IsElement()) return;
  auto& attrs = element->mutable_attributes();
  std::erase_if(attrs, [&](const Attribute& a) { return ExactMatches(a.key, keys); });
}

void RemoveElement(Node* element) {
  if (element == nullptr) return;
  if (element->parent() != nullptr) {
    element->Detach();
    return;
  }
  element->Reset(NodeType::kComment);
  element->set_data("");
  element->mutable_attributes().clear();
}

void ForwardAttributes(const Node* placeholder, const std::vector<Node*>& fragments,
                       const Keys& appending_keys, const Keys& skip_keys) {
  if (placeholder == nullptr || fragments.empty()) return;
  Node* target = nullptr;
  for (Node* n : fragments) {
    if (n != nullptr && n->IsElement()) {
      target = n;
      break;
    }
  }
  if (target == nullptr) return;
  auto& attrs = target->mutable_attributes();
  for (const Attribute& a : placeholder->attributes()) {
    // Skipping is tested first, so a key that is in both lists is dropped.
    if (FoldMatches(a.key, skip_keys)) continue;
    // Appended even when the target already has this key, so both values stay on it as separate
    // attributes.
    if (FoldMatches(a.key, appending_keys)) {
      attrs.push_back(a);
      continue;
    }
    bool replaced = false;
    for (Attribute& t : attrs) {
      // Unlike the two key lists, this comparison is exact, and only the first equal key gets the
      // new value.
      if (t.key == a.key) {
        t.value = a.value;
        replaced = true;
        break;
      }
    }
    if (!replaced) attrs.push_back(Attribute{"", a.key, a.value});
  }
}

base::Result<std::string> NodesToHTMLString(const std::vector<Node*>& nodes) { return HTML(nodes); }

std::string ElementString(const Node* element) {
  if (element == nullptr) return "";
  return UnescapeHTML(HTML(*element));
}

std::string TextContent(const Node& node, bool unescape) {
  std::string out = node.type() == NodeType::kText ? node.data() : InnerHTML(node);
  if (unescape && out.find('&') != std::string::npos) return UnescapeHTML(out);
  return out;
}

bool IsAbsoluteHref(std::string_view href) {
  return href.starts_with("http://") || href.starts_with("https://") || href.starts_with("/");
}

std::string UnescapeHTML(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  // The HTML parser knows every named character reference; a textarea context reads the
  // text as RCDATA, where only references are decoded. "<" is written as a reference first
  // so that nothing in the text can end the textarea.
  std::string rcdata;
  rcdata.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '<') {
      rcdata += "&lt;";
    } else {
      rcdata += c;
    }
  }
  // For example "&amp;lt; <b>" is parsed as "&amp;lt; &lt;b>" and comes out as "&lt; <b>": one
  // level of references is decoded and the tag stays text.
  auto arena = Arena::Create();
  Node* context = arena->NewElement("textarea");
  auto nodes = ParseFragment(rcdata, context, *arena);
  if (!nodes.ok()) return std::string(text);
  std::string out;
  // The text is copied into `out` because the arena that owns these nodes goes away on return.
  for (const Node* n : *nodes) {
    if (n->type() == NodeType::kText) out += n->data();
  }
  return out;
}

}  // namespace quolm::document
