// Attr: legacy qm-attr="name: keys; ..." writes each target attribute as an expression.
#include "templates/migrate/rules/helpers.h"
#include "templates/migrate/rules/rules.h"

namespace quolm::templates::migrate::rules {

namespace {

// One declaration, split up: "href: url, alt" has the target "href" and the sources "url" and
// "alt", in that order.
struct Replacement {
  std::string target;
  std::vector<std::string> sources;
};

// Splits at the first colon, so further colons stay in the keypaths. Without a colon both parts
// stay empty and the declaration is left to the user.
base::Result<Replacement> ParseDeclaration(std::string_view declaration) {
  std::string t = Trim(declaration);
  size_t colon = t.find(':');
  Replacement r;
  std::string sources;
  if (colon != std::string::npos) {
    r.target = Trim(t.substr(0, colon));
    sources = Trim(t.substr(colon + 1));
  }
  if (r.target.empty() || sources.empty()) {
    return ManualMigrationRequired("qm-attr map expansion cannot be migrated automatically");
  }
  if (HasComparison(sources)) {
    return ManualMigrationRequired(
        "conditional qm-attr declarations cannot be migrated automatically");
  }
  for (const std::string& s : Split(sources, ',')) {
    std::string key = Trim(s);
    if (key.empty()) return ManualMigrationRequired("qm-attr contains an empty keypath");
    r.sources.push_back(std::move(key));
  }
  return r;
}

// The pointer leads into the vector and is valid only until an element is added, so callers look
// it up anew for each target.
Attribute* FindFolded(std::vector<Attribute>& attrs, std::string_view name) {
  for (Attribute& a : attrs) {
    if (EqualFoldAscii(a.key, name)) return &a;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> Attr::Selectors() const { return {"[qm-attr]", "[data-qm-attr]"}; }

std::string Attr::Message() const { return "migrated legacy qm-attr to ordinary attributes"; }

// All refusals come before the element is changed: declarations are parsed first, the new
// attributes are built in `next`, and only then does `next` replace the old list.
base::Result<bool> Attr::Rewrite(Candidate& candidate) const {
  Node* el = candidate.element;
  if (el == nullptr) return ManualMigrationRequired("legacy qm-attr candidate element is nil");
  std::vector<Replacement> replacements;
  std::string legacy_name;
  for (const Attribute* a : Directives(*el, "attr")) {
    if (legacy_name.empty()) legacy_name = a->key;
    for (const std::string& d : Split(a->value, ';')) {
      auto r = ParseDeclaration(d);
      if (!r.ok()) return r.error();
      for (const Replacement& seen : replacements) {
        // HTML attribute names ignore case, so "Href" and "href" are the same target.
        if (EqualFoldAscii(seen.target, r->target)) {
          return ManualMigrationRequired("multiple qm-attr declarations target the same attribute");
        }
      }
      replacements.push_back(std::move(*r));
    }
  }
  std::vector<Attribute> next;
  for (const Attribute& a : el->attributes()) {
    if (!IsDirective(a, "attr")) next.push_back(a);
  }
  for (const Replacement& r : replacements) {
    Attribute* existing = FindFolded(next, r.target);
    if (existing != nullptr && existing->value.find("${") != std::string::npos) {
      return ManualMigrationRequired("target attribute already contains a template variable");
    }
    // With qm-attr="href: url" and an existing href of /home, the new value is "${ url, " followed
    // by the quoted /home and " }". The old value comes last, after the keypaths.
    std::string value = "${ " + Join(r.sources, ", ");
    if (existing != nullptr) value += ", " + Literal(existing->value);
    value += " }";
    if (existing != nullptr) {
      existing->value = std::move(value);
    } else {
      next.push_back(Attribute{"", r.target, std::move(value)});
    }
  }
  // Pointers from Directives must not be used past this point; legacy_name is a copy and remains
  // usable.
  el->mutable_attributes() = std::move(next);
  EnsureApplyMarker(*el, legacy_name);
  return true;
}

}  // namespace quolm::templates::migrate::rules
