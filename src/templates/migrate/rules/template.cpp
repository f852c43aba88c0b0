// Template: legacy qm-template="item: source" becomes qm-each="item in ${ source }".
#include "templates/migrate/rules/helpers.h"
#include "templates/migrate/rules/rules.h"

namespace quolm::templates::migrate::rules {

namespace {

// The loop variable and the expressions it runs over. Context mappings are checked during parsing
// but not kept.
struct LegacyTemplate {
  std::string target;
  std::vector<std::string> sources;
};

// A context mapping "a:b" is only kept as is when it maps a name to itself.
Error Alias(const std::string& item) {
  return ManualMigrationRequired("legacy template has an unresolved context alias " + item);
}

// The first declaration holds target and sources, later ones only context mappings. "item: items,
// user:user; site:site" gives target item and the single source items, because mappings of a name
// to itself need no output.
base::Result<LegacyTemplate> ParseLegacyTemplate(std::string_view value) {
  std::vector<std::string> decls;
  for (const std::string& d : Split(value, ';')) {
    if (std::string t = Trim(d); !t.empty()) decls.push_back(t);
  }
  if (decls.empty()) return ManualMigrationRequired("legacy template is empty");
  LegacyTemplate out;
  // Only the first colon separates the target; later ones in the same declaration belong to
  // mappings among the sources.
  size_t colon = decls[0].find(':');
  if (colon != std::string::npos) {
    out.target = Trim(std::string_view(decls[0]).substr(0, colon));
  }
  std::string rest = colon == std::string::npos ? "" : Trim(decls[0].substr(colon + 1));
  if (out.target.empty() || rest.empty()) {
    return ManualMigrationRequired("legacy template must begin target:source");
  }
  for (const std::string& s : Split(rest, ',')) {
    std::string item = Trim(s);
    if (item.empty()) continue;
    if (size_t c = item.find(':'); c != std::string::npos) {
      // A mapping that renames, such as "a:b", has no counterpart in the qm-each value built here,
      // so it needs manual work.
      if (Trim(item.substr(0, c)) != Trim(item.substr(c + 1))) return Alias(item);
      continue;
    }
    out.sources.push_back(item);
  }
  // Starts at 1 because the first declaration was consumed above. Each remaining one must have a
  // name on both sides of its colon.
  for (size_t i = 1; i < decls.size(); ++i) {
    size_t c = decls[i].find(':');
    std::string a = c == std::string::npos ? "" : Trim(decls[i].substr(0, c));
    std::string b = c == std::string::npos ? "" : Trim(decls[i].substr(c + 1));
    if (a.empty() || b.empty()) {
      return ManualMigrationRequired("legacy template has an invalid context mapping " + decls[i]);
    }
    if (a != b) return Alias(decls[i]);
  }
  // Reached by "item: user:user", where the only entry is a mapping and was dropped.
  if (out.sources.empty()) return ManualMigrationRequired("legacy template must include a source");
  return out;
}

// qm.index, qm.count and qm.total inside each "${" ... "}" span become each.*.
std::string RewriteLoopMetadata(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (true) {
    size_t open = text.find("${", at);
    // A span ends at the first '}' after its "${". If none follows, the loop stops and the rest is
    // copied unchanged.
    size_t close = open == std::string::npos ? open : text.find('}', open + 2);
    if (close == std::string::npos) break;
    // Text between spans is copied untouched: "qm.count ${ qm.count }" becomes "qm.count ${
    // each.count }".
    out.append(text, at, open - at);
    std::string span = text.substr(open, close + 1 - open);
    for (std::string_view name : {"index", "count", "total"}) {
      std::string from = "qm." + std::string(name), to = "each." + std::string(name);
      // The search resumes after the inserted name, which is two characters longer than the one it
      // replaced.
      for (size_t p = span.find(from); p != std::string::npos; p = span.find(from, p + to.size())) {
        span.replace(p, from.size(), to);
      }
    }
    out += span;
    at = close + 1;
  }
  out.append(text, at);
  return out;
}

// Walks the whole subtree, nested loops included, and rewrites text nodes and attribute values in
// place.
void RewriteLoopMetadataIn(Node& node) {
  if (node.type() == document::NodeType::kText) {
    node.set_data(RewriteLoopMetadata(node.data()));
  }
  for (Attribute& a : node.mutable_attributes()) {
    // Loop declarations keep their values, including the qm-each that Rewrite has just added to
    // the top element.
    if (IsDirective(a, "template") || IsDirective(a, "each")) continue;
    a.value = RewriteLoopMetadata(a.value);
  }
  for (Node* c = node.first_child(); c != nullptr; c = c->next_sibling()) {
    RewriteLoopMetadataIn(*c);
  }
}

}  // namespace

std::vector<std::string> Template::Selectors() const {
  return {"[qm-template]", "[data-qm-template]"};
}

std::string Template::Message() const { return "migrated legacy qm-template to qm-each"; }

base::Result<bool> Template::Rewrite(Candidate& candidate) const {
  Node* el = candidate.element;
  if (el == nullptr) return ManualMigrationRequired("legacy qm-template candidate element is nil");
  auto found = Directives(*el, "template");
  if (found.size() > 1) {
    return ManualMigrationRequired("element contains multiple legacy template directives");
  }
  // No legacy directive means nothing to change, which Propose turns into an empty proposal.
  if (found.empty()) return false;
  if (!Directives(*el, "each").empty()) {
    return ManualMigrationRequired(
        "legacy template element already contains an active qm-each directive");
  }
  // The last step that can fail; from the erase on, the element is being changed.
  auto parsed = ParseLegacyTemplate(found[0]->value);
  if (!parsed.ok()) return parsed.error();
  // The name is taken before the erase, which invalidates found[0]. It keeps the data- prefix when
  // the legacy name had one.
  std::string each = DirectiveName(found[0]->key, "each");
  auto& attrs = el->mutable_attributes();
  attrs.erase(attrs.begin() + (found[0] - attrs.data()));
  // The new directive goes to the end of the list, not to the old one's position. "item: a, b"
  // becomes "item in ${ a, b }".
  attrs.push_back(
      Attribute{"", each, parsed->target + " in ${ " + Join(parsed->sources, ", ") + " }"});
  RewriteLoopMetadataIn(*el);
  return true;
}

}  // namespace quolm::templates::migrate::rules
