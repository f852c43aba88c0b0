/*
 * Reads, edits, forwards and serializes parts of a node tree, and turns markdown values into
 * nodes. Attribute lookups come in two kinds: GetAttribute, GetAttributes and the key lists of
 * ForwardAttributes ignore case, while GetAttributeInt and RemoveAttributes need the exact key.
 * The attribute readers and removers accept a null or non-element node and then find or change
 * nothing.
 */
#include "templates/document/helpers.h"

#include "base/fold.h"
#include "base/text.h"
#include "templates/data/value.h"
#include "templates/document/parse.h"
#include "templates/document/serialize.h"
#include "templates/quolmmark/quolmmark.h"

namespace quolm::templates::document {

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
    // The first matching attribute decides. A value that does not parse gives 0, the same result
    // as a missing attribute.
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
  // A node without a parent cannot be detached, so it is turned in place into an empty comment and
  // existing pointers to it still refer to a node.
  element->Reset(NodeType::kComment);
  element->set_data("");
  element->mutable_attributes().clear();
}

void ForwardAttributes(const Node* placeholder, const std::vector<Node*>& fragments,
                       const Keys& appending_keys, const Keys& skip_keys) {
  if (placeholder == nullptr || fragments.empty()) return;
  Node* target = nullptr;
  // Only the first element among the fragments receives attributes; leading text or comment nodes
  // are passed over.
  for (Node* n : fragments) {
    if (n != nullptr && n->IsElement()) {
      target = n;
      break;
    }
  }
  if (target == nullptr) return;
  auto& attrs = target->mutable_attributes();
  for (const Attribute& a : placeholder->attributes()) {
    // Skipping is tested first, so a key in both lists is not forwarded.
    if (FoldMatches(a.key, skip_keys)) continue;
    if (FoldMatches(a.key, appending_keys)) {
      // Appending adds a second entry even when the target already has this key; other keys
      // overwrite the value in place.
      attrs.push_back(a);
      continue;
    }
    bool replaced = false;
    for (Attribute& t : attrs) {
      if (t.key == a.key) {
        t.value = a.value;
        replaced = true;
        break;
      }
    }
    if (!replaced) attrs.push_back(Attribute{"", a.key, a.value});
  }
}

base::Result<std::string> NodesToHTMLString(const std::vector<Node*>& nodes) {
  return HTML(nodes);
}

std::string ElementString(const Node* element) {
  if (element == nullptr) return "";
  // Unescaping follows serialization, so an escaped "&lt;" comes out as "<" and the result may not
  // parse back to the same tree.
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

// Decodes in one pass, so "&amp;lt;" becomes "&lt;" and not "<": after a match, i jumps to the
// semicolon and the decoded "&" is not looked at again.
std::string UnescapeHTML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    size_t semi = text.find(';', i + 1);
    // Allows at most nine characters between "&" and ";".
    if (semi == std::string_view::npos || semi - i > 10) {
      out += '&';
      continue;
    }
    std::string_view name = text.substr(i + 1, semi - i - 1);
    int32_t rune = -1;
    if (name == "amp") {
      rune = '&';
    } else if (name == "lt") {
      rune = '<';
    } else if (name == "gt") {
      rune = '>';
    } else if (name == "quot") {
      rune = '"';
    } else if (name == "apos") {
      rune = '\'';
    } else if (name == "nbsp") {
      rune = 0xA0;
    } else if (name.size() > 1 && name[0] == '#') {
      bool hex = name[1] == 'x' || name[1] == 'X';
      std::string_view digits = name.substr(hex ? 2 : 1);
      // Eight decimal digits reach at most 99999999, so v cannot overflow. For "&#x41;" the loop
      // computes 4 * 16 + 1 = 65, which is "A".
      if (!digits.empty() && digits.size() <= 8) {
        int64_t v = 0;
        bool ok = true;
        for (char c : digits) {
          int d = (c >= '0' && c <= '9')           ? c - '0'
                  : hex && (c >= 'a' && c <= 'f') ? c - 'a' + 10
                  : hex && (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;
          if (d < 0) {
            ok = false;
            break;
          }
          v = v * (hex ? 16 : 10) + d;
        }
        // Zero, surrogates and values above 0x10FFFF become the replacement character U+FFFD.
        if (ok) rune = (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) ? 0xFFFD
                                                                                 : static_cast<int32_t>(v);
      }
    }
    // Only the "&" is written for an unknown reference, and scanning resumes right after it. In
    // "&foo &amp;" the later reference is therefore still decoded.
    if (rune < 0) {
      out += '&';
      continue;
    }
    base::AppendRune(out, rune);
    i = semi;
  }
  return out;
}

base::Result<std::vector<Node*>> MarkdownContent(
    Node& parent, std::shared_ptr<const quolmmark::QuolmMarkConfig> config,
    const data::Value& value) {
  quolmmark::QuolmMark md = quolmmark::New(std::move(config));
  std::string text = value.IsString() ? value.AsString() : data::ToText(value);
  // A parse error returns before any fragment is built.
  if (base::Error e = md.Parse(text)) return e;
  return ParseFragment(md.content, &parent, parent.arena());
}

}  // namespace quolm::templates::document
