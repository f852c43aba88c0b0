// Param and Content: legacy elements whose output is a template-data value with a fallback.
#include "templates/migrate/rules/helpers.h"
#include "templates/migrate/rules/rules.h"

namespace quolm::templates::migrate::rules {

namespace {

// What both parsers hand to OutputExpression. A successful parse has at least one key.
struct Output {
  bool markdown = false;
  std::vector<std::string> keys;
};

// Reads "mode: key, key". Empty declarations and empty keys are skipped, so "markdown: a, b;"
// gives markdown with keys a and b. ParseLegacyContent is stricter and refuses both.
base::Result<Output> ParseParam(std::string_view value) {
  std::vector<std::string> decls;
  for (const std::string& d : Split(value, ';')) {
    if (std::string t = Trim(d); !t.empty()) decls.push_back(t);
  }
  if (decls.size() > 1) {
    return ManualMigrationRequired("parameter contains multiple legacy declarations");
  }
  std::string keys = decls.empty() ? "" : decls[0];
  Output out;
  if (size_t colon = keys.find(':'); colon != std::string::npos) {
    std::string mode = Lower(Trim(keys.substr(0, colon)));
    // An empty mode, as in ":name", is accepted here and treated like html.
    if (!mode.empty() && mode != "html" && mode != "markdown") {
      return ManualMigrationRequired("parameter uses an unsupported content mode");
    }
    out.markdown = mode == "markdown";
    keys = keys.substr(colon + 1);
  }
  // Checked after the mode is cut off, so only the key part is searched for an operator.
  if (HasComparison(keys)) return ManualMigrationRequired("parameter uses a legacy condition");
  for (const std::string& k : Split(keys, ',')) {
    if (std::string t = Trim(k); !t.empty()) out.keys.push_back(t);
  }
  if (out.keys.empty()) {
    return ManualMigrationRequired("parameter does not contain a template-data keypath");
  }
  return out;
}

// Accepts a single declaration, "mode: key, key" or just the keys. A semicolon anywhere is
// refused, even a trailing one, and so is a colon without a mode before it.
base::Result<Output> ParseLegacyContent(std::string_view value) {
  std::string t = Trim(value);
  if (t.empty()) {
    return ManualMigrationRequired("legacy content does not contain a template-data keypath");
  }
  if (t.find(';') != std::string::npos) {
    return ManualMigrationRequired("legacy content contains multiple declarations");
  }
  if (HasComparison(t)) return ManualMigrationRequired("legacy content uses a condition");
  Output out;
  if (size_t colon = t.find(':'); colon != std::string::npos) {
    std::string mode = Lower(Trim(t.substr(0, colon)));
    if (mode != "html" && mode != "markdown") {
      return ManualMigrationRequired("legacy content uses an unsupported content mode");
    }
    out.markdown = mode == "markdown";
    t = t.substr(colon + 1);
  }
  for (const std::string& k : Split(t, ',')) {
    std::string key = Trim(k);
    if (key.empty()) {
      return ManualMigrationRequired("legacy content contains an empty template-data keypath");
    }
    out.keys.push_back(std::move(key));
  }
  return out;
}

// Searches the element and its whole subtree for attributes starting with qm- or data-qm-,
// ignoring case. The exception is matched by address, so it must point into this node's own
// attribute list; descendants get no exception.
bool HasDirective(const Node& node, const Attribute* except) {
  for (const Attribute& a : node.attributes()) {
    std::string name = Lower(a.key);
    if (&a != except && (name.rfind("qm-", 0) == 0 || name.rfind("data-qm-", 0) == 0)) {
      return true;
    }
  }
  for (Node* c = node.first_child(); c != nullptr; c = c->next_sibling()) {
    if (c->IsElement() && HasDirective(*c, nullptr)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> Param::Selectors() const { return {"[qm-param]", "[data-qm-param]"}; }

std::string Param::Message() const {
  return "replaced legacy parameter element with template output";
}

base::Result<bool> Param::Rewrite(Candidate& candidate) const {
  Node* el = candidate.element;
  if (el == nullptr) return ManualMigrationRequired("parameter candidate element is nil");
  auto found = Directives(*el, "param");
  if (found.size() != 1) {
    return ManualMigrationRequired("element contains multiple parameter directives");
  }
  // The element is replaced without its children, so a directive on it or below it would be lost.
  // Such elements are left for manual work.
  if (HasDirective(*el, found[0])) {
    return ManualMigrationRequired("parameter subtree contains another directive");
  }
  auto parsed = ParseParam(found[0]->value);
  if (!parsed.ok()) return parsed.error();
  std::string fallback;
  // The first default or data-default in attribute order wins. With neither, the fallback is the
  // empty text.
  for (const Attribute& a : el->attributes()) {
    if (EqualFoldAscii(a.key, "default") || EqualFoldAscii(a.key, "data-default")) {
      fallback = a.value;
      break;
    }
  }
  // The replacement carries only the apply marker and one text node; the old element's other
  // attributes and its children are not copied. The marker keeps the qm- or data-qm- form of the
  // legacy name.
  Node* div = el->arena().NewElement("div");
  div->mutable_attributes().push_back(Attribute{"", DirectiveName(found[0]->key, "apply"), ""});
  div->AppendChild(el->arena().NewText(OutputExpression(parsed->keys, fallback, parsed->markdown)));
  // This also points candidate.element at the div, which is how Propose gets to show the
  // replacement.
  if (Error err = candidate.ReplaceElement(div)) return err;
  return true;
}

std::vector<std::string> Content::Selectors() const {
  return {"[qm-content]", "[data-qm-content]"};
}

std::string Content::Message() const { return "migrated legacy qm-content to template output"; }

base::Result<bool> Content::Rewrite(Candidate& candidate) const {
  Node* el = candidate.element;
  if (el == nullptr) return ManualMigrationRequired("legacy content candidate element is nil");
  auto found = Directives(*el, "content");
  if (found.size() > 1) {
    return ManualMigrationRequired("element contains multiple legacy content directives");
  }
  if (found.empty()) return ManualMigrationRequired("legacy content attribute is missing");
  auto parsed = ParseLegacyContent(found[0]->value);
  if (!parsed.ok()) return parsed.error();
  std::string fallback;
  // The existing text becomes the fallback, joined as it stands without trimming. A child element
  // or comment can't be expressed as a text literal, so it stops the rewrite before anything has
  // changed.
  for (Node* c = el->first_child(); c != nullptr; c = c->next_sibling()) {
    if (c->type() != document::NodeType::kText) {
      return ManualMigrationRequired("legacy content has non-text child content");
    }
    fallback += c->data();
  }
  // Copied because the erase below invalidates the pointers in found.
  std::string legacy_name = found[0]->key;
  auto& attrs = el->mutable_attributes();
  // found[0] points into this same vector, so its distance from data() is the index to erase.
  // Changing the list before this line would break that.
  attrs.erase(attrs.begin() + (found[0] - attrs.data()));
  EnsureApplyMarker(*el, legacy_name);
  while (Node* c = el->first_child()) c->Detach();
  // The fallback was collected before the children were detached, so the old text survives only
  // inside the expression.
  el->AppendChild(el->arena().NewText(OutputExpression(parsed->keys, fallback, parsed->markdown)));
  return true;
}

}  // namespace quolm::templates::migrate::rules
