// Not: legacy qm-not becomes repeated qm-if conditions (all must hold).
#include "base/text.h"
#include "templates/migrate/rules/helpers.h"
#include "templates/migrate/rules/rules.h"

namespace quolm::templates::migrate::rules {

namespace {

// One alternative of a qm-not value. It matches when any key passes op against any value, so its
// negation has to deny each key and value pair.
struct Conditional {
  std::vector<std::string> keys;
  std::string op;  // empty: a truthiness test
  std::vector<std::string> values;
};

base::Result<std::vector<std::string>> ComparisonKeys(std::string_view text) {
  std::vector<std::string> keys = SplitDelimited(text, ',');
  if (keys.empty()) return ManualMigrationRequired("conditional comparison has no keypath");
  for (const std::string& k : keys) {
    // NegativeBranches puts each key inside a new ${ ... } span, so a key that already holds a
    // span would end up nested.
    if (k.find("${") != std::string::npos) {
      return ManualMigrationRequired("conditional comparison contains an invalid keypath");
    }
  }
  return keys;
}

std::vector<std::string> Values(std::string_view text) {
  std::vector<std::string> values = SplitDelimited(text, ',');
  // "a:" compares a with an empty text. Without this entry the loop over values would produce no
  // condition for it.
  if (values.empty()) values.emplace_back();
  return values;
}

base::Result<Conditional> ParseLegacyConditional(std::string_view alternative) {
  std::string t = Trim(alternative);
  if (t.empty()) return ManualMigrationRequired("conditional alternative is empty");
  Conditional c;
  // The operator is looked for before the colon because "label: a == x" has both; taking the colon
  // first would turn the label into the key.
  if (auto op = LegacyOperator(t)) {
    std::string left = Trim(std::string_view(t).substr(0, op->first));
    // A label before ":" is dropped.
    if (size_t colon = left.find(':'); colon != std::string::npos) left = left.substr(colon + 1);
    auto keys = ComparisonKeys(left);
    if (!keys.ok()) return keys.error();
    c.keys = std::move(*keys);
    c.op = op->second;
    // The operators LegacyOperator finds are all two characters long, hence + 2.
    std::string right = Trim(std::string_view(t).substr(op->first + 2));
    // The right side of "~=" stays one value, commas included; for "==" and "!=" it is a
    // comma-separated list.
    c.values = c.op == "~=" ? std::vector<std::string>{right} : Values(right);
    return c;
  }
  size_t colon = t.find(':');
  if (colon == std::string::npos) {
    c.keys = SplitDelimited(t, ',');
    return c;
  }
  auto keys = ComparisonKeys(std::string_view(t).substr(0, colon));
  if (!keys.ok()) return keys.error();
  c.keys = std::move(*keys);
  // The short form "a: x" has no operator of its own and means equality.
  c.op = "==";
  c.values = Values(std::string_view(t).substr(colon + 1));
  return c;
}

// Crosses keys with values: "a, b: 1, 2" gives ${ a } != "1", ${ b } != "1", ${ a } != "2" and ${
// b } != "2". Without an operator, "a, b" gives !${ a } and !${ b }.
std::vector<std::string> NegativeBranches(const Conditional& c) {
  std::vector<std::string> out;
  if (c.op.empty()) {
    for (const std::string& k : c.keys) out.push_back("!${ " + k + " }");
    return out;
  }
  std::string negated = c.op == "==" ? "!=" : c.op == "!=" ? "==" : "!~";
  for (const std::string& v : c.values) {
    for (const std::string& k : c.keys) {
      out.push_back("${ " + k + " } " + negated + " " + Literal(Trim(v)));
    }
  }
  return out;
}

// The legacy value matches when any alternative does, so the negations of all alternatives go into
// one flat list. One alternative that can't be parsed fails the whole value.
base::Result<std::vector<std::string>> Branches(std::string_view value) {
  std::vector<std::string> alternatives = SplitDelimited(value, ';');
  if (alternatives.empty()) {
    return ManualMigrationRequired("legacy qm-not contains no alternatives");
  }
  std::vector<std::string> out;
  for (const std::string& alternative : alternatives) {
    auto c = ParseLegacyConditional(alternative);
    if (!c.ok()) return c.error();
    for (std::string& b : NegativeBranches(*c)) out.push_back(std::move(b));
  }
  return out;
}

}  // namespace

std::vector<std::string> Not::Selectors() const { return {"[qm-not]", "[data-qm-not]"}; }

std::string Not::Message() const {
  return "migrated deprecated qm-not to repeated qm-if conditions";
}

base::Result<bool> Not::Rewrite(Candidate& candidate) const {
  Node* el = candidate.element;
  if (el == nullptr) return ManualMigrationRequired("legacy qm-not candidate element is nil");
  // The new attributes are built aside, so an error in a later directive leaves the element
  // unchanged. Conditions take the place of the directive they came from, and the other attributes
  // keep their order.
  std::vector<Attribute> next;
  bool replaced = false;
  for (const Attribute& a : el->attributes()) {
    if (!IsDirective(a, "not")) {
      next.push_back(a);
      continue;
    }
    auto branches = Branches(a.value);
    if (!branches.ok()) return Error::Wrap(branches.error(), "migrate " + base::Quote(a.value));
    for (std::string& b : *branches) {
      next.push_back(Attribute{"", DirectiveName(a.key, "if"), std::move(b)});
    }
    replaced = true;
  }
  if (!replaced) return false;
  el->mutable_attributes() = std::move(next);
  return true;
}

}  // namespace quolm::templates::migrate::rules
