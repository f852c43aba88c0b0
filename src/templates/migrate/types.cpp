/*
 * Carries the outcome of a rule from the rewrite to the final report. Rules change a candidate
 * element and signal special outcomes through errors whose cause is a shared sentinel, so callers
 * recognise the kind by identity and not by message text. Rule selectors can be checked for syntax
 * with ValidateRule. Results are gathered in Status, whose counters decide both completeness and
 * the last line of the printed report.
 */
#include "templates/migrate/types.h"

#include "base/text.h"
#include "document/selector.h"

namespace quolm::templates::migrate {

namespace {

// One instance for the whole program, created on first use. The kind tests compare against this
// object, so an error with the same text made elsewhere doesn't match.
const Error& ManualSentinel() {
  static const Error err = Error::New("manual migration required");
  return err;
}
const Error& WarningSentinel() {
  static const Error err = Error::New("migration applied with warning");
  return err;
}
const Error& AbortSentinel() {
  static const Error err = Error::New("migration aborted by rule");
  return err;
}

// An error of the given kind: `message` (the kind's own text when empty) with the kind's
// sentinel as its cause.
Error OfKind(const Error& sentinel, std::string message) {
  // Even without a message the sentinel is wrapped and not returned bare, so errors of a kind have
  // the same shape.
  if (message.empty()) return Error::Wrapped(sentinel.message(), sentinel);
  return Error::Wrapped(std::move(message), sentinel);
}

}  // namespace

Candidate Candidate::Clone() const {
  return Candidate{element == nullptr ? nullptr : document::CloneElement(*element), file};
}

// All checks come before the first change, so a failure leaves both tree and candidate as they
// were. The replacement must have no parent or siblings.
Error Candidate::ReplaceElement(Node* replacement) {
  if (element == nullptr) return Error::New("candidate element is nil");
  if (replacement == nullptr) return Error::New("replacement element is nil");
  if (replacement->parent() != nullptr || replacement->prev_sibling() != nullptr ||
      replacement->next_sibling() != nullptr) {
    return Error::New("replacement element is already attached");
  }
  // An element without a parent has no place in a tree to hand over, so only the pointer moves.
  if (element->parent() != nullptr) element->ReplaceWith(replacement);
  element = replacement;
  return Error();
}

Error ManualMigrationRequired(std::string message) {
  return OfKind(ManualSentinel(), std::move(message));
}
Error MigrationWarning(std::string message) {
  return OfKind(WarningSentinel(), std::move(message));
}
// Only the cause's message is kept, as "migration aborted by rule: " plus its text; the cause
// itself can't be found in the result's chain. An empty cause gives the sentinel's own text.
Error AbortMigration(const Error& cause) {
  return OfKind(AbortSentinel(),
                cause ? AbortSentinel().message() + ": " + cause.message() : std::string());
}
bool IsAbort(const Error& err) { return err.Is(AbortSentinel()); }
bool IsWarning(const Error& err) { return err.Is(WarningSentinel()); }

// Walks inward and returns the message of the error directly above the sentinel, so context
// wrapped around it is left out. The result is nullopt when the error is of another kind.
std::optional<std::string> ManualMessage(const Error& err) {
  for (Error e = err; e; e = e.cause()) {
    if (e.cause().SameAs(ManualSentinel())) return e.message();
    if (e.SameAs(ManualSentinel())) return e.message();
  }
  return std::nullopt;
}

const Error& ErrInterrupted() {
  static const Error err = Error::New("migration interrupted");
  return err;
}

// Stops at the first problem. The parsed selectors are discarded, as only their syntax matters
// here.
Error ValidateRule(const Rule* rule) {
  if (rule == nullptr) return Error::New("migration rule is nil");
  const std::vector<std::string> selectors = rule->Selectors();
  if (selectors.empty())
    return Error::New("migration rule " + rule->TypeName() + " has no selectors");
  for (const std::string& s : selectors) {
    if (s.empty()) {
      return Error::New("migration rule " + rule->TypeName() + " has an empty selector");
    }
    auto parsed = document::ParseSelectorGroup(s);
    if (!parsed.ok()) {
      return Error::Wrapped("invalid migration selector " + base::Quote(s) + " for " +
                                rule->TypeName() + ": " + parsed.error().message(),
                            parsed.error());
    }
  }
  return Error();
}

// Keeps counters and results in step, so results should be added through here. A status outside
// these five is listed but not counted.
void Status::Add(Result result) {
  if (result.status == kMigrated) ++counters.migrated;
  if (result.status == kWarned) ++counters.warned;
  if (result.status == kDeclined) ++counters.declined;
  if (result.status == kUnresolved) ++counters.unresolved;
  if (result.status == kFailed) ++counters.failed;
  // Moved last because the comparisons above still read result.status.
  results.push_back(std::move(result));
}

// Warnings don't count against completeness, since a warned change has been applied.
bool Status::Complete() const {
  return !interrupted && counters.declined == 0 && counters.unresolved == 0 && counters.failed == 0;
}

Error Status::Print(std::ostream& out) const {
  for (const Result& r : results) {
    out << r.status << " " << r.file;
    if (!r.selector.empty()) out << " " << r.selector;
    if (!r.element.empty()) out << " <" << r.element << ">";
    if (!r.message.empty()) out << ": " << r.message;
    out << "\n";
  }
  const Counters& c = counters;
  out << "files: " << c.files_scanned << " scanned, " << c.files_changed << " changed\n";
  out << "results: " << c.migrated << " migrated, " << c.warned << " warned, " << c.declined
      << " declined, " << c.unresolved << " unresolved, " << c.failed << " failed\n";
  out << "optional: " << c.optional_found << " found, " << c.optional_removed << " removed, "
      << c.optional_retained << " retained\n";
  // The worst outcome wins: with three declined and one failed the line says failed, and an
  // interruption outranks both. "complete" appears exactly when Complete() is true.
  const char* result = interrupted                          ? "interrupted"
                       : c.failed > 0                       ? "failed"
                       : c.declined > 0 || c.unresolved > 0 ? "incomplete"
                                                            : "complete";
  out << "result: " << result << "\n";
  // Flushed before the test so that a write error held back by buffering shows in the stream
  // state.
  out.flush();
  if (!out) return Error::New("write migration report: output stream failed");
  return Error();
}

}  // namespace quolm::templates::migrate
