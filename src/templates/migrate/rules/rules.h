// The rules that rewrite legacy directive attributes into the current syntax (qm-if, qm-each,
// qm-apply and ${ ... } expressions), and the default list a migration runs.
#pragma once

#include <memory>
#include <vector>

#include "templates/migrate/types.h"

namespace quolm::templates::migrate::rules {

// Not, Template, Attr, Attrs, Param, Content, Query, Pipe, Debug: the order of the passes.
std::vector<std::shared_ptr<const Rule>> DefaultRules();

// A rule made of its selectors and one rewrite of the element. Rewriting rules propose the
// rewrite of a clone (auto-applicable); a rewrite that fails with a manual-migration error
// leaves the element as it was.
class RewriteRule : public Rule {
 public:
  Error Apply(Candidate& candidate) const override;
  base::Result<std::optional<Proposal>> Propose(const Candidate& candidate) const override;

 protected:
  // Rewrites the element; false when nothing needed to change.
  virtual base::Result<bool> Rewrite(Candidate& candidate) const = 0;
  virtual std::string Message() const = 0;
};

// The argument is a class name, which cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define QUOLM_MIGRATION_RULE(Name)                                   \
  class Name : public RewriteRule {                                  \
   public:                                                           \
    std::vector<std::string> Selectors() const override;             \
    std::string TypeName() const override { return "rules." #Name; } \
                                                                     \
   protected:                                                        \
    base::Result<bool> Rewrite(Candidate& candidate) const override; \
    std::string Message() const override;                            \
  }
// NOLINTEND(bugprone-macro-parentheses)

QUOLM_MIGRATION_RULE(Not);
QUOLM_MIGRATION_RULE(Template);
QUOLM_MIGRATION_RULE(Attr);
// Always manual; its proposal and its apply give different advice.
class Attrs : public RewriteRule {
 public:
  std::vector<std::string> Selectors() const override;
  std::string TypeName() const override { return "rules.Attrs"; }
  base::Result<std::optional<Proposal>> Propose(const Candidate& candidate) const override;

 protected:
  base::Result<bool> Rewrite(Candidate& candidate) const override;
  std::string Message() const override;
};
QUOLM_MIGRATION_RULE(Param);
QUOLM_MIGRATION_RULE(Content);
QUOLM_MIGRATION_RULE(Query);
QUOLM_MIGRATION_RULE(Pipe);
QUOLM_MIGRATION_RULE(Debug);

#undef QUOLM_MIGRATION_RULE

}  // namespace quolm::templates::migrate::rules
