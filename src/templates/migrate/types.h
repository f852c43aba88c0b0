// The vocabulary of template migration: files, candidates, proposals, the rule contract and
// its error kinds, and the report (results, counters, status) of a run.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "document/node.h"

namespace quolm::templates::migrate {

using base::Error;
using document::Node;

enum class FileKind { kLayout = 0, kFragment = 1 };

struct File {
  std::string path;  // slash-separated, relative to the theme root
  FileKind kind = FileKind::kLayout;
};

// An element a rule selected, in the parsed tree of one file.
struct Candidate {
  Node* element = nullptr;
  std::string file;

  // A deep, detached copy of the element (in the same arena) and the same file.
  Candidate Clone() const;
  // Puts `replacement` where the element is and makes it the candidate's element.
  Error ReplaceElement(Node* replacement);
};

// What a rule would change for one candidate.
struct Proposal {
  Node* after = nullptr;  // the element as migrated, built on a clone
  std::string message;
  bool auto_apply = false;  // may be applied without asking
  bool optional = false;    // declining it does not make the run incomplete
};

// The element cannot be migrated automatically; `message` tells the author what to do.
Error ManualMigrationRequired(std::string message);
// Apply made the change, but it needs attention.
Error MigrationWarning(std::string message);
// Stops the whole run: "migration aborted by rule[: cause]".
Error AbortMigration(const Error& cause = Error());
bool IsAbort(const Error& err);
bool IsWarning(const Error& err);
// The message of the manual-migration error in `err`'s chain, when there is one.
std::optional<std::string> ManualMessage(const Error& err);

// Interrupted by the user ("migration interrupted").
const Error& ErrInterrupted();

// A migration rule: selectors find legacy elements, Proposal describes the change on a clone,
// Apply makes it in the tree.
class Rule {
 public:
  virtual ~Rule() = default;
  virtual Error Apply(Candidate& candidate) const = 0;
  virtual base::Result<std::optional<Proposal>> Propose(const Candidate& candidate) const = 0;
  virtual std::vector<std::string> Selectors() const = 0;
  // The rule's type name as messages print it ("rules.Not").
  virtual std::string TypeName() const = 0;
};

// Selectors present, none empty, each one parses.
Error ValidateRule(const Rule* rule);

inline constexpr std::string_view kMigrated = "migrated";
inline constexpr std::string_view kWarned = "warned";
inline constexpr std::string_view kDeclined = "declined";
inline constexpr std::string_view kUnresolved = "unresolved";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kOptional = "optional";

// One report line.
struct Result {
  std::string status;
  std::string file;
  std::string selector;  // the rule's selectors joined by ", "
  std::string element;   // tag name
  std::string message;
};

struct Counters {
  int64_t files_scanned = 0;
  int64_t files_changed = 0;
  int64_t migrated = 0;
  int64_t warned = 0;
  int64_t declined = 0;
  int64_t unresolved = 0;
  int64_t failed = 0;
  int64_t optional_found = 0;
  int64_t optional_removed = 0;
  int64_t optional_retained = 0;
};

struct Status {
  std::vector<Result> results;
  Counters counters;
  bool interrupted = false;

  // Appends the result and counts its status (optional results count nothing).
  void Add(Result result);
  // Complete when not interrupted and nothing was declined, unresolved or failed.
  bool Complete() const;
  // The report: one line per result, then the files, results, optional and result lines.
  Error Print(std::ostream& out) const;
};

}  // namespace quolm::templates::migrate
