#include "templates/directives/base_attributes.h"

#include <string>

#include "document/helpers.h"
#include "document/match.h"

namespace quolm::templates::directives {

using base::Error;
using document::Node;

namespace {

std::string Selector(std::string_view a, bool strict) {
  std::string name(a);
  std::string s = "[" + name + "]:not([data-qm-each] [" + name + "], [data-qm-each][" + name +
                  "], [data-qm-base] [" + name + "], [data-qm-base][" + name + "])";
  if (!strict) {
    s += ":not([qm-each] [" + name + "], [qm-each][" + name + "], [qm-base] [" + name +
         "], [qm-base][" + name + "])";
  }
  return s;
}

// An RFC 3986 scheme followed by ":". Such values are absolute references; resolving them
// as paths would turn "mailto:a@b.c" into "https://site/mailto:a@b.c".
bool HasScheme(std::string_view v) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (v.empty() || !alpha(v[0])) return false;
  for (size_t i = 1; i < v.size(); ++i) {
    char c = v[i];
    if (c == ':') return true;
    if (!(alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
  }
  return false;
}

void SetAttribute(Node* element, std::string_view key, std::string value) {
  for (document::Attribute& a : element->mutable_attributes()) {
    if (a.ns.empty() && a.key == key) {
      a.value = std::move(value);
      return;
    }
  }
  element->mutable_attributes().push_back({"", std::string(key), std::move(value)});
}

}  // namespace

Error ResolveBasedAttributes(const Document& document, Node* element, std::string_view attribute,
                             const base::Url& base_url, std::ostream&) {
  const document::Keys keys{attribute};
  for (Node* e : document::QueryRoot(element, {Selector(attribute, document.strict_mode)})) {
    const document::Attribute found = document::GetAttribute(e, keys);
    // A target that is not a plain attribute name can make the selector match elements
    // that do not carry it; those are left alone rather than given a made-up attribute.
    if (found.key.empty()) continue;
    const std::string& value = found.value;
    if (value.starts_with("data:") || document::IsAbsoluteHref(value) || HasScheme(value)) {
      continue;
    }
    // The whole value is a path, so "?" and "#" in it stay part of the path.
    base::Url ref;
    ref.path = value;
    base::Result<std::string> resolved =
        base::PathUnescape(base_url.ResolveReference(ref).String());
    if (!resolved.ok()) return resolved.error();
    SetAttribute(e, attribute, std::move(*resolved));
  }
  return Error();
}

}  // namespace quolm::templates::directives
