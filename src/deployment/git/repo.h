// The repository operations the git engine needs, on libgit2: open or clone a working clone,
// fetch, hard reset, staging, status, commit, annotated tags, push and tag deletion. Errors
// carry libgit2's text with credentials of the remote removed.
#pragma once

#include <git2.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "deployment/context.h"
#include "deployment/git/auth.h"

namespace quolm::deployment::git {

// Initialises libgit2 once per process, on first use (not at program start).
void InitLibgit2();

// The cause of errors that mean the remote branch does not exist.
const base::Error& ErrBranchMissing();

// What every network operation needs: the run's context (cancellation), the authentication,
// the remote URL as configured (to redact it from messages) and as the clone stores it
// (CloneURL), and how long the remote may stay silent before the operation is abandoned.
struct Transport {
  const Context* ctx;
  const Auth* auth;
  std::string remote_url;
  std::string clone_url;
  std::chrono::seconds silence_limit{60};
};

class Repo {
 public:
  Repo() = default;
  Repo(Repo&& other) noexcept : repo_(other.repo_) { other.repo_ = nullptr; }
  Repo& operator=(Repo&&) = delete;
  ~Repo();

  // Opens the clone in `workdir` or clones the branch into it; when the remote has no such
  // branch, initialises a new repository there instead (`newly_initialised`).
  static base::Result<Repo> OpenOrClone(const std::string& workdir, const std::string& branch,
                                        const Transport& transport, bool& newly_initialised);

  // Fetches the branch (and tags) from origin.
  base::Error Fetch(const std::string& branch, const Transport& transport);
  // Resets index and working tree hard to refs/remotes/origin/BRANCH, removing untracked files.
  base::Error ResetToOrigin(const std::string& branch);
  // Stages every change below the working tree: additions, modifications, removals.
  base::Error StageAll();
  // Stages the given paths one by one ("add PATH: reason" for the first that fails).
  base::Error StagePaths(const std::vector<std::string>& paths);

  struct StatusEntry {
    std::string path;
    char code;  // the index code, or the working-tree code when the index is unmodified
  };
  base::Result<std::vector<StatusEntry>> Status();

  // Commits the index on HEAD's branch; returns the commit's hex id.
  base::Result<std::string> Commit(const std::string& message, const std::string& name,
                                   const std::string& email);
  // An annotated tag on `commit_hex`.
  base::Error Tag(const std::string& name, const std::string& commit_hex,
                  const std::string& message, const std::string& tagger, const std::string& email);
  // Pushes the reference specifications to origin; `up_to_date` tells whether the remote had
  // nothing to update. A reference the remote rejects is an error.
  base::Error Push(const std::vector<std::string>& refspecs, const Transport& transport,
                   bool* up_to_date);
  // The commit id of a reference, or "" when it does not exist.
  std::string RefTarget(const std::string& ref);
  // Local tag names.
  base::Result<std::vector<std::string>> Tags();
  // Deletes a local tag; a missing tag is not an error.
  base::Error DeleteTag(const std::string& name);

 private:
  explicit Repo(git_repository* repo) : repo_(repo) {}
  git_repository* repo_ = nullptr;
};

// Removes a directory tree, children first; a missing path is not an error.
base::Error RemoveAll(const std::string& path);

}  // namespace quolm::deployment::git
