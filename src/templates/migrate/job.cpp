/*
 * Turns one parsed template into a list of candidate elements, puts each through the rule, and
 * serialises the tree back over the file if something changed. New must succeed before Run, and
 * Run ends in Commit unless an error stops it first. Changes gather in the node tree under root_
 * while report_ and modified_ record them, so the disk is not touched until the last candidate is
 * done. A failure during Apply or Commit goes through Fail, which throws away the tree and the
 * earlier results together.
 */
#include "templates/migrate/job.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>

#include "base/path.h"
#include "document/match.h"
#include "document/parse.h"
#include "document/serialize.h"
#include "files/files.h"
#include "templates/theme/listing.h"

namespace quolm::templates::migrate {

namespace {

// The current job gave up; it has recorded why.
const Error& ErrJobFailed() {
  // Process returns this one object after Fail, and Run recognises it with SameAs to stop the loop
  // without passing an error to its caller.
  static const Error err = Error::New("migration job failed");
  return err;
}

// The separator depends on `out` being empty, so "a" and "b" give "a, b", and an empty list gives
// an empty string.
std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// Returns a view into the argument, so the text behind it must outlive the result. An answer of "
// y\r" becomes "y", and a line of blanks becomes empty.
std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

// One answer line, trimmed; ErrInterrupted at the end of input, also after a last line
// without a line break.
base::Result<std::string> ReadAnswer(std::istream& in, std::ostream& out, std::string_view ask) {
  out << ask;
  // The prompts end without a line break, so without the flush one could sit in the buffer while
  // getline already waits for the answer.
  out.flush();
  std::string line;
  // getline succeeds on a final "y" without a line break but sets eof, so input that was cut off
  // does not count as approval.
  if (!std::getline(in, line) || in.eof()) return ErrInterrupted();
  return std::string(TrimSpace(line));
}

// Parses the file as the kind says; fragments in the context of a template element, so that
// table rows and cells keep their place, under a new document node.
base::Result<Node*> ParseFile(const std::string& html, FileKind kind, document::Arena& arena) {
  if (kind == FileKind::kLayout) {
    auto root = document::ParseDocument(html, arena);
    if (!root.ok()) return root.error();
    if ((*root)->type() != document::NodeType::kDocument) {
      return Error::New("layout root is not a document node");
    }
    // The document may hold other children beside the html element, such as a doctype or comments,
    // so the children are searched instead of taking the first.
    for (Node* n = (*root)->first_child(); n != nullptr; n = n->next_sibling()) {
      if (n->IsHtmlElement("html")) return *root;
    }
    return Error::New("layout document has no root html element");
  }
  if (kind != FileKind::kFragment) return Error::New("unknown migration resource kind");
  Node* context = arena.NewElement("template");
  auto nodes = document::ParseFragment(html, context, arena);
  if (!nodes.ok()) return nodes.error();
  // The parsed nodes need one common root for the selector query. Commit writes only the inner
  // HTML of that root, so the added document node never reaches the file.
  Node* root = arena.NewDocument();
  for (Node* n : *nodes) root->AppendChild(n);
  return root;
}

// `path` with every link resolved, refused when that leads outside the real directory of
// `root`: a link to a template elsewhere on the machine is neither read nor written.
base::Result<std::string> InsideTheme(const std::string& root, const std::string& path) {
  char real_root[PATH_MAX];
  char resolved[PATH_MAX];
  if (::realpath(root.empty() ? "." : root.c_str(), real_root) == nullptr) {
    return base::PathError("realpath", root, errno);
  }
  // A path that cannot be resolved, such as a missing file, is handed back unchanged, and the read
  // or write that follows deals with it.
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  if (!theme::IsWithin(real_root, resolved)) {
    return Error::New(path + ": symbolic link leads outside the theme");
  }
  // Returning the resolved path matters for writing: a rename onto the link's own path would
  // replace the link with a regular file.
  return std::string(resolved);
}

// Replaces the file's content through a temporary file renamed over it, keeping its
// permission bits (0600 for a file that no longer exists). A link is written through.
Error WriteKeepingMode(const std::string& target, std::string_view content) {
  struct stat st {};
  // Read before the write, because the rename puts a new file in place of the old one and the old
  // bits could no longer be looked up.
  mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
  // Not synced: a rename never leaves a torn or truncated template, and syncing every file of
  // every pass made a 200-file migration wait on the disk for most of its time.
  if (Error err = base::WriteFileAtomic(target, content, mode, false)) return err;
  // The umask applies to the temporary file; the file keeps exactly the bits it had.
  if (::chmod(target.c_str(), mode) != 0) return base::PathError("chmod", target, errno);
  return Error();
}

}  // namespace

// `approved` is set only when the result is no error. Other text, even "yes", is asked again with
// the short prompt, so the long preview is printed once.
Error AskReview(std::istream& in, std::ostream& out, const std::string& prompt, bool& approved) {
  std::string_view ask = prompt;
  while (true) {
    auto answer = ReadAnswer(in, out, ask);
    if (!answer.ok()) return answer.error();
    if (*answer == "y" || *answer == "Y") {
      approved = true;
      return Error();
    }
    if (answer->empty() || *answer == "n" || *answer == "N") {
      approved = false;
      return Error();
    }
    if (*answer == "q" || *answer == "Q") return ErrInterrupted();
    ask = "[y/N/q] ";
  }
}

// Takes no decision back to the caller: the candidate is already recorded as unresolved, and the
// answer only says whether the run goes on.
Error AskManual(std::istream& in, std::ostream& out, const std::string& prompt) {
  std::string_view ask = prompt;
  while (true) {
    auto answer = ReadAnswer(in, out, ask);
    if (!answer.ok()) return answer.error();
    if (answer->empty()) return Error();
    if (*answer == "q" || *answer == "Q") return ErrInterrupted();
    ask = "[Enter/q] ";
  }
}

// The job keeps a reference to `rule`, which must therefore outlive it. The link check comes
// before the read, so a file outside the theme is refused unread.
base::Result<std::unique_ptr<Job>> Job::New(const std::string& theme_root, const File& file,
                                            const Rule& rule) {
  if (Error err = ValidateRule(&rule)) return err;
  std::unique_ptr<Job> job(new Job(rule, file, theme_root));
  auto path = job->Path();
  if (!path.ok()) return Error::Wrap(path.error(), "resolve file");
  auto inside = InsideTheme(theme_root, *path);
  if (!inside.ok()) return Error::Wrap(inside.error(), "read file");
  auto html = base::ReadFile(*inside);
  if (!html.ok()) return Error::Wrap(html.error(), "read file");
  // The arena must live as long as the job, since root_ and the candidates are plain pointers to
  // nodes created in it.
  job->arena_ = document::Arena::Create();
  auto root = ParseFile(*html, file.kind, *job->arena_);
  if (!root.ok()) return Error::Wrap(root.error(), "parse HTML");
  job->root_ = *root;
  // Candidates are collected once, before any change, so elements that a rule adds while being
  // applied are not visited by this job.
  for (Node* element : document::QueryRoot(job->root_, rule.Selectors())) {
    job->candidates_.push_back(Candidate{element, file.path});
  }
  if (job->candidates_.empty()) return std::unique_ptr<Job>();
  return job;
}

base::Result<std::string> Job::Path() const { return files::LocalPath(theme_root_, file_.path); }

// An interruption or abort returns before Commit, so changes already approved for this file are
// dropped with the tree. Failures recorded by Fail return no error, which lets the caller go on to
// the next file.
Error Job::Run(const JobOptions& options) {
  JobOptions opts = options;
  if (opts.input == nullptr) opts.input = &std::cin;
  if (opts.output == nullptr) opts.output = &std::cout;
  for (Candidate& candidate : candidates_) {
    Error err = Process(candidate, opts);
    if (err.SameAs(ErrJobFailed())) return Error();
    if (err) return err;
  }
  // A failed write also becomes a "failed" result, and Fail clears modified_ so the file is not
  // counted as changed.
  if (Error err = Commit()) Fail(err.message());
  return Error();
}

// Decides what happens to one candidate. The rule proposes on a clone, and the candidate itself is
// passed on to ApplyProposal only once approval is settled.
Error Job::Process(Candidate& candidate, const JobOptions& options) {
  Result base{"", file_.path, Joined(rule_.Selectors()),
              candidate.element ? candidate.element->data() : "", ""};
  // Each call fills in a copy of `base`, which leaves `base` intact for the prompts and for
  // ApplyProposal.
  auto add = [&](std::string_view status, std::string message) {
    Result r = base;
    r.status = status;
    r.message = std::move(message);
    report_.Add(std::move(r));
  };
  auto proposed = rule_.Propose(candidate.Clone());
  if (!proposed.ok()) {
    const Error& err = proposed.error();
    // An abort ends the run, a manual message makes the candidate unresolved, and any other error
    // marks just this candidate as failed. The file's other candidates still proceed, unlike after
    // a failed Apply.
    if (IsAbort(err)) return err;
    auto manual = ManualMessage(err);
    if (!manual) {
      add(kFailed, err.message());
      return Error();
    }
    add(kUnresolved, *manual);
    if (!options.interactive) return Error();
    Candidate shown = candidate.Clone();
    std::string html = shown.element ? document::HTML(*shown.element) : "";
    return AskManual(*options.input, *options.output,
                     "Migration candidate for " + base.selector + " in " + base.file + ":\n" +
                         *manual + "\n" + html + "\n[Enter/q] ");
  }
  // The rule has nothing to propose for this element, so no result is recorded.
  if (!proposed->has_value()) return Error();
  const Proposal& proposal = **proposed;
  if (proposal.optional) ++report_.counters.optional_found;
  // Without a user to ask, only proposals marked auto_apply get past this point. Interactive runs
  // ask about those as well.
  if (!options.interactive && !proposal.auto_apply) {
    if (proposal.optional) {
      ++report_.counters.optional_retained;
      add(kOptional, "optional migration retained; use --interactive to apply");
    } else {
      add(kUnresolved, "migration proposal requires interactive approval");
    }
    return Error();
  }
  // Checked before the prompt is built, since that dereferences the preview.
  if (proposal.after == nullptr) {
    add(kFailed, "rule returned a proposal without a preview element");
    return Error();
  }
  // Stays true for a non-interactive run, where the check above let only auto_apply proposals
  // through.
  bool approved = true;
  if (options.interactive) {
    Candidate before = candidate.Clone();
    std::string prompt = "Migration candidate for " + base.selector + " in " + base.file + ":\n" +
                         proposal.message + "\nbefore:\n" +
                         (before.element ? document::HTML(*before.element) : "") + "\nafter:\n" +
                         document::HTML(*proposal.after) + "\n[y/N/q] ";
    if (Error err = AskReview(*options.input, *options.output, prompt, approved)) return err;
  }
  if (!approved) {
    // A refusal is only counted and adds no result line: an optional proposal counts as retained,
    // any other as declined.
    ++(proposal.optional ? report_.counters.optional_retained : report_.counters.declined);
    return Error();
  }
  return ApplyProposal(candidate, proposal, std::move(base));
}

// A warning from Apply still counts as a change made. Any other error may leave the tree half
// rewritten, so the whole file is given up instead of this one candidate.
Error Job::ApplyProposal(Candidate& candidate, const Proposal& proposal, Result base) {
  Error err = rule_.Apply(candidate);
  bool warned = err && IsWarning(err);
  if (err && !warned) {
    if (IsAbort(err)) return err;
    Fail(err.message());
    return ErrJobFailed();
  }
  if (candidate.element == nullptr) {
    Fail("candidate element is nil");
    return ErrJobFailed();
  }
  modified_ = true;
  base.message = proposal.message;
  if (proposal.optional) {
    // An optional change keeps this status even when Apply warned; the warning then shows only in
    // the message.
    base.status = kOptional;
    ++report_.counters.optional_removed;
  } else {
    base.status = warned ? kWarned : kMigrated;
  }
  // A message "moved" with a warning "check it" becomes "moved: check it".
  if (warned) base.message += (base.message.empty() ? "" : ": ") + err.message();
  report_.Add(std::move(base));
  return Error();
}

void Job::Fail(const std::string& message) {
  // The tree is abandoned (never written); the arena goes with the job.
  root_ = nullptr;
  modified_ = false;
  // Results of earlier candidates go too, because their changes are never written. After three
  // migrated elements and a failing fourth, the report holds a single "failed" line.
  report_ = Status();
  report_.Add(Result{std::string(kFailed), file_.path, "", "", message});
}

// The path is resolved again at this point, so the link check applies to the state at the time of
// writing, which may be long after New if the user was being asked.
Error Job::Commit() {
  if (!modified_) return Error();
  auto path = Path();
  if (!path.ok()) return Error::Wrap(path.error(), "resolve file");
  std::string html =
      file_.kind == FileKind::kLayout ? document::HTML(*root_) : document::InnerHTML(*root_);
  auto target = InsideTheme(theme_root_, *path);
  if (!target.ok()) return Error::Wrap(target.error(), "write file");
  if (Error err = WriteKeepingMode(*target, html)) return Error::Wrap(err, "write file");
  return Error();
}

}  // namespace quolm::templates::migrate
