// The rule base, the default list and the rules that always need manual work.
#include "templates/migrate/rules/rules.h"

namespace quolm::templates::migrate::rules {

// Rewrite's true and false both become success here. A warning comes back as an error even though
// the element has been changed.
Error RewriteRule::Apply(Candidate& candidate) const {
  auto changed = Rewrite(candidate);
  return changed.ok() ? Error() : changed.error();
}

// Runs the real Rewrite on a clone, so a proposal shows what Apply would do without touching the
// candidate.
base::Result<std::optional<Proposal>> RewriteRule::Propose(const Candidate& candidate) const {
  Candidate preview = candidate.Clone();
  auto changed = Rewrite(preview);
  // A warning still describes a change that Apply makes.
  if (!changed.ok() && !IsWarning(changed.error())) return changed.error();
  // A warning holds no bool, so ok() must be tested before the value is read. False means there is
  // nothing to propose.
  if (changed.ok() && !*changed) return std::optional<Proposal>();
  // Taken from preview after the rewrite, because a rule such as Param swaps the element for a new
  // one.
  return std::optional<Proposal>(Proposal{preview.element, Message(), true, false});
}

// The position in this list is the order of the passes.
std::vector<std::shared_ptr<const Rule>> DefaultRules() {
  return {std::make_shared<Not>(),   std::make_shared<Template>(), std::make_shared<Attr>(),
          std::make_shared<Attrs>(), std::make_shared<Param>(),    std::make_shared<Content>(),
          std::make_shared<Query>(), std::make_shared<Pipe>(),     std::make_shared<Debug>()};
}

// Legacy qm-attrs that is not already a ${ ... } map expression.
std::vector<std::string> Attrs::Selectors() const {
  return {"[qm-attrs]:not([qm-attrs^=\"${\"])", "[data-qm-attrs]:not([data-qm-attrs^=\"${\"])"};
}
// Never shown: Propose reads Message only after a rewrite that succeeded or warned, and this rule
// overrides Propose anyway.
std::string Attrs::Message() const { return ""; }
base::Result<bool> Attrs::Rewrite(Candidate&) const {
  return ManualMigrationRequired("legacy qm-attrs requires manual migration");
}
// Overridden so that the proposal can give its own advice; Apply still reports the error from
// Rewrite.
base::Result<std::optional<Proposal>> Attrs::Propose(const Candidate&) const {
  return ManualMigrationRequired(
      "legacy qm-attrs must be manually converted to a map-valued ${ ... } expression");
}

// Push-style qm-pipe (without "from ").
std::vector<std::string> Pipe::Selectors() const {
  // The space after from is part of the test, so a value such as "fromage" still counts as
  // push-style.
  return {"[data-qm-pipe]:not([data-qm-pipe^='from '])", "[qm-pipe]:not([qm-pipe^='from '])"};
}
std::string Pipe::Message() const { return ""; }
base::Result<bool> Pipe::Rewrite(Candidate& candidate) const {
  if (candidate.element == nullptr) return ManualMigrationRequired("pipe candidate element is nil");
  return ManualMigrationRequired(
      "qm-pipe is now pull-based: annotate the destination with `from \"<source selector>\" "
      "[as <type>]` and mark the source elements explicitly");
}

// A suffix match: "data" and "metadata" are both selected.
std::vector<std::string> Debug::Selectors() const {
  return {"[qm-debug$='data']", "[data-qm-debug$='data']"};
}
std::string Debug::Message() const { return ""; }
base::Result<bool> Debug::Rewrite(Candidate&) const {
  return ManualMigrationRequired(
      "qm-debug values ending in \"data\" must be converted to repeated \"element\" or ${ ... } "
      "attributes");
}

}  // namespace quolm::templates::migrate::rules
