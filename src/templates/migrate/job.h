// One rule over one template file: parse the file, find the rule's candidates, decide and
// apply each proposal (asking the user when interactive), and write the file back.
#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "document/node.h"
#include "templates/migrate/types.h"

namespace quolm::templates::migrate {

struct JobOptions {
  bool interactive = false;
  std::istream* input = nullptr;   // answers, one per line (standard input when null)
  std::ostream* output = nullptr;  // prompts (standard output when null)
};

class Job {
 public:
  // Null (and no error) when the file has no candidates for the rule.
  static base::Result<std::unique_ptr<Job>> New(const std::string& theme_root, const File& file,
                                                const Rule& rule);

  // Processes every candidate, then writes the file when it changed. Failures local to the
  // file become "failed" results; interruption and aborts are returned.
  Error Run(const JobOptions& options);

  // The file's local path below the theme root.
  base::Result<std::string> Path() const;
  const Status& report() const { return report_; }
  bool modified() const { return modified_; }
  const File& file() const { return file_; }

 private:
  Job(const Rule& rule, File file, std::string theme_root)
      : rule_(rule), file_(std::move(file)), theme_root_(std::move(theme_root)) {}

  Error Process(Candidate& candidate, const JobOptions& options);
  Error Review(const Result& base, const Proposal& proposal, const Candidate& candidate,
               const JobOptions& options, bool& approved);
  Error ApplyProposal(Candidate& candidate, const Proposal& proposal, Result base);
  // Gives up on the file: no change of this rule reaches it, one "failed" line says why.
  void Fail(const std::string& message);
  Error Commit();

  const Rule& rule_;
  File file_;
  std::string theme_root_;
  std::shared_ptr<document::Arena> arena_;
  Node* root_ = nullptr;
  std::vector<Candidate> candidates_;
  Status report_;
  bool modified_ = false;
};

// Asks about a proposal: "y" applies, "n" or an empty line declines, "q" interrupts.
Error AskReview(std::istream& in, std::ostream& out, const std::string& prompt, bool& approved);
// Waits for the user to do manual work: an empty line continues, "q" interrupts.
Error AskManual(std::istream& in, std::ostream& out, const std::string& prompt);

}  // namespace quolm::templates::migrate
