/*
 * Wraps the libgit2 calls behind a deployment: opening or creating the clone, fetching, resetting,
 * staging, committing, tagging and pushing. Local steps report failures through GitError alone.
 * Fetch and Push also build a CallbackState, whose callbacks supply credentials, check the
 * server's key, notice cancellation and collect what the remote refused, and they hold a
 * SilenceGuard for the length of the transfer. Callbacks cannot return an Error, so they leave
 * their text in libgit2's error slot, where GitError picks it up. A missing remote branch is kept
 * apart as ErrBranchMissing, because for a first deployment it is expected.
 */
#include "deployment/git/repo.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/path.h"
#include "deployment/git/silence.h"
#include "deployment/log.h"

namespace quolm::deployment::git {

using base::Error;
using base::Result;

// Callers test for this with Is, so code that adds text to the error must wrap it and not build a
// new one from its message.
const Error& ErrBranchMissing() {
  static const Error err = Error::New("remote branch does not exist");
  return err;
}

void InitLibgit2() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

namespace {

// Replaces each occurrence of `what`. The search resumes after the inserted text, so a replacement
// that contains `what` cannot loop. An empty value, which find would match at every position, is
// turned away by the length test.
void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
  // Very short values would blank out ordinary words; libgit2 never prints them anyway.
  if (what.size() < 4) return;
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// libgit2's message with the remote's password and every secret value taken out.
std::string Scrub(std::string message, const Transport* t) {
  if (t == nullptr) return message;
  std::string redacted = RedactURL(t->remote_url);
  // The whole URL goes first: once the password inside it had been replaced, the text would no
  // longer equal remote_url and this step would find nothing.
  if (redacted != t->remote_url) ReplaceAll(message, t->remote_url, redacted);
  if (t->auth != nullptr) {
    ReplaceAll(message, t->auth->password.String(), "xxxxx");
    ReplaceAll(message, t->auth->url_password.String(), "xxxxx");
    if (t->auth->passphrase) ReplaceAll(message, t->auth->passphrase->String(), "xxxxx");
  }
  return message;
}

// Must be called right after the failing call, since libgit2 keeps one last error per thread and a
// later call may replace it. Pass the transport for network operations, so that their messages are
// scrubbed.
Error GitError(int code, const Transport* t = nullptr) {
  const git_error* e = git_error_last();
  std::string message = e != nullptr && e->message != nullptr && *e->message != '\0'
                            ? e->message
                            : "libgit2 error " + std::to_string(code);
  return Error::New(Scrub(std::move(message), t));
}

// The error of an operation whose remote stayed silent past the transport's limit.
Error Silent(const Transport& t) {
  return Error::New("no answer from " + RedactURL(t.remote_url) + " for " +
                    std::to_string(t.silence_limit.count()) + " seconds: gave up");
}

// Lives for one fetch or one push, so the attempt counters start from zero each time. libgit2
// hands it to the callbacks as an untyped payload.
struct CallbackState {
  const Transport* transport;
  int userpass_calls = 0;
  int key_calls = 0;
  std::vector<std::string> rejected;
  bool updates = false;
};

// Giving an error ends the authentication. Without it libgit2 would ask again after each refusal,
// and the message set here is what GitError later reports.
int Refuse(const char* message) {
  git_error_set_str(GIT_ERROR_NET, message);
  return GIT_EAUTH;
}

int Credentials(git_credential** out, const char*, const char* username_from_url,
                unsigned int allowed, void* payload) {
  NoteActivity();
  auto* st = static_cast<CallbackState*>(payload);
  const Auth& auth = *st->transport->auth;
  switch (auth.kind) {
    case Auth::Kind::kNone:
      return Refuse("the remote asks for credentials, but this remote needs none");
    case Auth::Kind::kBasic: {
      if (!(allowed & GIT_CREDENTIAL_USERPASS_PLAINTEXT)) {
        return Refuse("the remote offers no password authentication");
      }
      // Credentials written into the remote URL come first, then the token; a request after
      // the last of them means the remote refused it.
      int attempt = st->userpass_calls++;
      // With a URL password, call 0 sends it; call 1 fails the test but is lowered to 0 and sends
      // the token; call 2 is lowered to 1 and is refused. Without one, the first condition stops
      // the decrement, so call 0 sends the token and call 1 is refused.
      if (!auth.url_password.Empty() && attempt-- == 0) {
        return git_credential_userpass_plaintext_new(out, auth.url_user.c_str(),
                                                     auth.url_password.String().c_str());
      }
      if (attempt > 0) return Refuse("authentication failed: the remote refused the token");
      return git_credential_userpass_plaintext_new(out, auth.user.c_str(),
                                                   auth.password.String().c_str());
    }
    case Auth::Kind::kSsh: {
      // When the URL names no user, libgit2 first asks for the name alone and calls again for the
      // key. That first call must not count in key_calls, or the key would never be offered.
      if (allowed & GIT_CREDENTIAL_USERNAME) {
        return git_credential_username_new(out, auth.user.c_str());
      }
      if (!(allowed & GIT_CREDENTIAL_SSH_MEMORY) && !(allowed & GIT_CREDENTIAL_SSH_KEY)) {
        return Refuse("the remote offers no public key authentication");
      }
      if (st->key_calls++ > 0)
        return Refuse("authentication failed: the remote refused the SSH key");
      const char* user = username_from_url != nullptr && *username_from_url != '\0'
                             ? username_from_url
                             : auth.user.c_str();
      // No public key is given, so it has to be derived from the private one. The key is handed
      // over as text from memory and needs no file on disk.
      return git_credential_ssh_key_memory_new(
          out, user, nullptr, auth.private_key.String().c_str(),
          auth.passphrase ? auth.passphrase->String().c_str() : nullptr);
    }
  }
  return Refuse("no credentials");
}

int CertificateCheck(git_cert* cert, int, const char* host, void* payload) {
  NoteActivity();
  if (cert->cert_type != GIT_CERT_HOSTKEY_LIBSSH2) return GIT_PASSTHROUGH;  // TLS: the default
  auto* st = static_cast<CallbackState*>(payload);
  const Auth& auth = *st->transport->auth;
  auto* key = reinterpret_cast<git_cert_hostkey*>(cert);
  if (!(key->type & GIT_CERT_SSH_RAW) || key->hostkey == nullptr) {
    git_error_set_str(GIT_ERROR_SSH, "ssh: the server's host key is not available for checking");
    return GIT_ECERTIFICATE;
  }
  std::string_view blob(key->hostkey, key->hostkey_len);
  // The name from the remote URL is preferred because known_hosts is written in those terms. The
  // port comes from there too, as libgit2 does not pass it to this callback.
  Error err = auth.known_hosts.Check(auth.host.empty() ? host : auth.host, auth.port, blob);
  if (err) {
    git_error_set_str(GIT_ERROR_SSH,
                      ("ssh: host key verification failed: " + err.message()).c_str());
    return GIT_ECERTIFICATE;
  }
  return 0;
}

// Shared by the progress callbacks. A nonzero return makes libgit2 abandon the transfer, so a
// cancelled context takes effect the next time one of them runs.
int Interrupted(CallbackState* st) {
  NoteActivity();
  if (!st->transport->ctx->Cancelled()) return 0;
  git_error_set_str(GIT_ERROR_NET, "context canceled");
  return GIT_EUSER;
}

int TransferProgress(const git_indexer_progress*, void* payload) {
  return Interrupted(static_cast<CallbackState*>(payload));
}
int SidebandProgress(const char*, int, void* payload) {
  return Interrupted(static_cast<CallbackState*>(payload));
}
int PushTransferProgress(unsigned int, unsigned int, size_t, void* payload) {
  return Interrupted(static_cast<CallbackState*>(payload));
}
// Building a pack is local work during which the remote has nothing to say. Noting activity here
// keeps that time from being counted as silence.
int PackProgress(int, uint32_t, uint32_t, void* payload) {
  return Interrupted(static_cast<CallbackState*>(payload));
}

// A null status means the reference was accepted. Returning 0 for a refused one lets the remaining
// references be reported too; Push turns the collected list into one error.
int PushUpdateReference(const char* refname, const char* status, void* payload) {
  NoteActivity();
  if (status != nullptr) {
    auto* st = static_cast<CallbackState*>(payload);
    st->rejected.push_back(std::string(refname) + " (" + status + ")");
  }
  return 0;
}

int PushNegotiation(const git_push_update** updates, size_t len, void* payload) {
  NoteActivity();
  auto* st = static_cast<CallbackState*>(payload);
  for (size_t i = 0; i < len; ++i) {
    // src is what the remote has now and dst what it will have. A new or deleted reference has a
    // zero ID on one side, so it counts as a change too.
    if (!git_oid_equal(&updates[i]->src, &updates[i]->dst)) st->updates = true;
  }
  return 0;
}

// The result points at `st`, which must outlive the network call; Fetch and Push keep it as a
// local beside the options.
git_remote_callbacks Callbacks(CallbackState& st) {
  git_remote_callbacks cb = GIT_REMOTE_CALLBACKS_INIT;
  cb.credentials = Credentials;
  cb.certificate_check = CertificateCheck;
  cb.transfer_progress = TransferProgress;
  cb.sideband_progress = SidebandProgress;
  cb.push_transfer_progress = PushTransferProgress;
  cb.pack_progress = PackProgress;
  cb.push_update_reference = PushUpdateReference;
  cb.push_negotiation = PushNegotiation;
  cb.payload = &st;
  return cb;
}

// The "+" lets the tracking reference follow a remote branch whose history was rewritten. Branch
// "pages" gives "+refs/heads/pages:refs/remotes/origin/pages".
std::string BranchRefspec(const std::string& branch) {
  return "+refs/heads/" + branch + ":refs/remotes/origin/" + branch;
}

// The branch counts as missing when a reference was not found, no reference specification
// matched, or the remote is empty.
bool MeansBranchMissing(int code) {
  if (code == GIT_ENOTFOUND) return true;
  const git_error* e = git_error_last();
  if (e == nullptr || e->message == nullptr) return false;
  std::string_view m = e->message;
  return m.find("not found") != m.npos || m.find("no matching") != m.npos ||
         m.find("empty") != m.npos;
}

// Frees a libgit2 object at the end of the scope, early error returns included. libgit2 fills it
// through &x.p, and a null pointer means nothing to free. Do not copy one: both copies would free
// the same object.
template <typename T, void (*Free)(T*)>
struct Owned {
  T* p = nullptr;
  ~Owned() {
    if (p != nullptr) Free(p);
  }
};

// Deletes whatever is at `workdir` and sets up an empty repository there. When a step after the
// init fails, *out is already set and the caller has to free it.
Error InitForFirstDeploy(const std::string& workdir, const std::string& branch,
                         const std::string& url, git_repository** out) {
  if (Error err = RemoveAll(workdir)) return err;
  if (Error err = base::MkdirAll(workdir, 0755)) return err;
  if (int rc = git_repository_init(out, workdir.c_str(), 0); rc < 0) return GitError(rc);
  // HEAD names the branch before it has any commit, so the first commit creates this branch and
  // not libgit2's default one.
  std::string head = "refs/heads/" + branch;
  if (int rc = git_repository_set_head(*out, head.c_str()); rc < 0) return GitError(rc);
  Owned<git_remote, git_remote_free> remote;
  std::string spec = BranchRefspec(branch);
  if (int rc =
          git_remote_create_with_fetchspec(&remote.p, *out, "origin", url.c_str(), spec.c_str());
      rc < 0) {
    return GitError(rc);
  }
  return Error();
}

// The memory of the objects the delta search compares at once. Without a limit libgit2 compares
// each object with the ten before it whatever their size, and the search among a site's few
// large, similar files (tag feeds of a megabyte or more) takes most of a first push; with this
// limit those are compared with fewer neighbours. Measured on the 1,000-page bench site: the
// first push takes half the time and its pack is 1.5 % larger.
constexpr int64_t kPackWindowMemory = int64_t{4} << 20;

// The private clone's setting, which libgit2's pack builder reads when the push starts.
Error LimitDeltaWindow(git_repository* repo) {
  Owned<git_config, git_config_free> config;
  if (int rc = git_repository_config(&config.p, repo); rc < 0) return GitError(rc);
  int64_t current = 0;
  // Skipping the write when the value is already there avoids rewriting the clone's config file on
  // each push.
  if (git_config_get_int64(&current, config.p, "pack.windowMemory") == 0 &&
      current == kPackWindowMemory) {
    return Error();
  }
  if (int rc = git_config_set_int64(config.p, "pack.windowMemory", kPackWindowMemory); rc < 0) {
    return GitError(rc);
  }
  return Error();
}

}  // namespace

Repo::~Repo() {
  if (repo_ != nullptr) git_repository_free(repo_);
}

// newly_initialised means that the remote has no such branch, not that the directory is new: a
// first clone of an existing branch leaves it false. The raw handle goes into a Repo at once, so
// that the early returns free it.
Result<Repo> Repo::OpenOrClone(const std::string& workdir, const std::string& branch,
                               const Transport& transport, bool& newly_initialised) {
  InitLibgit2();
  newly_initialised = false;
  if (Error err = base::MkdirAll(workdir, 0755)) return err;
  git_repository* repo = nullptr;
  // Without NO_SEARCH libgit2 would go up through the parent directories. It could then open the
  // project's own repository around the deployment root, and ResetToOrigin would discard the work
  // in it.
  int rc = git_repository_open_ext(&repo, workdir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (rc == 0) {
    Repo opened(repo);
    if (git_repository_is_bare(repo)) return Error::New("bare repository");
    // A clone left by an interrupted run may still hold a URL with credentials.
    if (int set = git_remote_set_url(repo, "origin", transport.clone_url.c_str()); set < 0) {
      return GitError(set);
    }
    return opened;
  }
  // Only "no repository here" may go on, because the next step deletes the directory. Other
  // failures are returned and leave it as it is.
  if (rc != GIT_ENOTFOUND) return GitError(rc);
  // The clone is made step by step (init, single-branch remote, fetch, checkout), because
  // libgit2's own clone fails without a message when the remote's HEAD names a branch that
  // does not exist, which is the usual state of a repository that only holds a deployment
  // branch. Leftovers of an interrupted clone are removed first.
  repo = nullptr;
  if (Error err = InitForFirstDeploy(workdir, branch, transport.clone_url, &repo)) {
    if (repo != nullptr) git_repository_free(repo);
    return err;
  }
  Repo cloned(repo);
  if (Error err = cloned.Fetch(branch, transport)) {
    if (!err.Is(ErrBranchMissing())) return err;
    newly_initialised = true;
    return cloned;
  }
  // A fetch can succeed although the branch does not exist, and then no tracking reference
  // appears. Both outcomes are treated alike.
  if (cloned.RefTarget("refs/remotes/origin/" + branch).empty()) {
    newly_initialised = true;
    return cloned;
  }
  if (Error err = cloned.ResetToOrigin(branch)) return err;
  return cloned;
}

Error Repo::Fetch(const std::string& branch, const Transport& transport) {
  Owned<git_remote, git_remote_free> remote;
  if (int rc = git_remote_lookup(&remote.p, repo_, "origin"); rc < 0) return GitError(rc);
  CallbackState st{&transport};
  git_fetch_options opts = GIT_FETCH_OPTIONS_INIT;
  opts.callbacks = Callbacks(st);
  // FreshTimestampID and PruneTags look at local tags only, so the remote's tags must all be here
  // for them to see.
  opts.download_tags = GIT_REMOTE_DOWNLOAD_TAGS_ALL;
  std::string spec = BranchRefspec(branch);
  char* specs[] = {spec.data()};
  git_strarray refspecs = {specs, 1};
  SilenceGuard guard(transport.silence_limit);
  if (int rc = git_remote_fetch(remote.p, &refspecs, &opts, nullptr); rc < 0) {
    // The time limit is asked about first, since libgit2's own message for the ended call would
    // not name silence as the cause.
    if (guard.TimedOut()) return Silent(transport);
    Error err = GitError(rc, &transport);
    return MeansBranchMissing(rc) ? Error::Wrapped(err.message(), ErrBranchMissing()) : err;
  }
  return Error();
}

Error Repo::ResetToOrigin(const std::string& branch) {
  std::string tracking = "refs/remotes/origin/" + branch;
  Owned<git_object, git_object_free> target;
  if (int rc = git_revparse_single(&target.p, repo_, tracking.c_str()); rc < 0) {
    Error err = GitError(rc);
    return rc == GIT_ENOTFOUND ? Error::Wrapped(err.message(), ErrBranchMissing()) : err;
  }
  std::string head = "refs/heads/" + branch;
  {
    Owned<git_reference, git_reference_free> ref;
    // The order of the tests matters: only a symbolic reference has a target name, and for a
    // detached HEAD libgit2 would return null for it.
    bool on_branch = git_reference_lookup(&ref.p, repo_, "HEAD") == 0 &&
                     git_reference_type(ref.p) == GIT_REFERENCE_SYMBOLIC &&
                     head == git_reference_symbolic_target(ref.p);
    if (!on_branch) {
      // A reset moves the branch that HEAD names, so HEAD has to be right first, or another branch
      // would be moved to this commit.
      if (int rc = git_repository_set_head(repo_, head.c_str()); rc < 0) return GitError(rc);
    }
  }
  git_checkout_options co = GIT_CHECKOUT_OPTIONS_INIT;
  co.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_REMOVE_UNTRACKED;
  // The hard reset drops commits an earlier run made but did not push, and restores tracked files
  // it had changed.
  if (int rc = git_reset(repo_, target.p, GIT_RESET_HARD, &co); rc < 0) return GitError(rc);
  return Error();
}

Error Repo::StageAll() {
  Owned<git_index, git_index_free> index;
  if (int rc = git_repository_index(&index.p, repo_); rc < 0) return GitError(rc);
  // Forced, so that a .gitignore in the branch or the build cannot keep a deployed file out.
  if (int rc = git_index_add_all(index.p, nullptr, GIT_INDEX_ADD_FORCE, nullptr, nullptr); rc < 0) {
    return GitError(rc);
  }
  // Goes through the entries already in the index and drops those whose files are gone, which is
  // how pruned files become deletions.
  if (int rc = git_index_update_all(index.p, nullptr, nullptr, nullptr); rc < 0) {
    return GitError(rc);
  }
  if (int rc = git_index_write(index.p); rc < 0) return GitError(rc);
  return Error();
}

Error Repo::StagePaths(const std::vector<std::string>& paths) {
  Owned<git_index, git_index_free> index;
  if (int rc = git_repository_index(&index.p, repo_); rc < 0) return GitError(rc);
  for (const std::string& path : paths) {
    // Adding by path takes the file whatever .gitignore says, as the forced add in StageAll does.
    // Entries for other paths are not touched.
    if (int rc = git_index_add_bypath(index.p, path.c_str()); rc < 0) {
      return Error::New("add " + path + ": " + GitError(rc).message());
    }
  }
  if (int rc = git_index_write(index.p); rc < 0) return GitError(rc);
  return Error();
}

namespace {

// The status is a set of bits and the first match wins: a file that is new in the index and then
// changed on disk gives 'A'.
char IndexCode(unsigned int s) {
  if (s & GIT_STATUS_INDEX_NEW) return 'A';
  if (s & GIT_STATUS_INDEX_MODIFIED) return 'M';
  if (s & GIT_STATUS_INDEX_DELETED) return 'D';
  if (s & GIT_STATUS_INDEX_RENAMED) return 'R';
  if (s & GIT_STATUS_INDEX_TYPECHANGE) return 'T';
  return ' ';
}

char WorktreeCode(unsigned int s) {
  if (s & GIT_STATUS_CONFLICTED) return 'U';
  if (s & GIT_STATUS_WT_NEW) return '?';
  if (s & GIT_STATUS_WT_MODIFIED) return 'M';
  if (s & GIT_STATUS_WT_DELETED) return 'D';
  if (s & GIT_STATUS_WT_RENAMED) return 'R';
  if (s & GIT_STATUS_WT_TYPECHANGE) return 'T';
  return ' ';
}

}  // namespace

Result<std::vector<Repo::StatusEntry>> Repo::Status() {
  git_status_options opts = GIT_STATUS_OPTIONS_INIT;
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  // Recursing lists each untracked file by its own path; otherwise a new directory would appear as
  // one entry that matches no deployed file.
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
               GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
  Owned<git_status_list, git_status_list_free> list;
  if (int rc = git_status_list_new(&list.p, repo_, &opts); rc < 0) return GitError(rc);
  std::vector<StatusEntry> entries;
  size_t n = git_status_list_entrycount(list.p);
  entries.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list.p, i);
    if (e == nullptr || e->status == GIT_STATUS_CURRENT) continue;
    char code = IndexCode(e->status);
    // The staged change has priority because it is what the commit will contain. The working
    // tree's code is used only where the index equals HEAD.
    if (code == ' ') code = WorktreeCode(e->status);
    const git_diff_delta* d = e->head_to_index != nullptr ? e->head_to_index : e->index_to_workdir;
    if (d == nullptr) continue;
    const char* path = d->new_file.path != nullptr ? d->new_file.path : d->old_file.path;
    entries.push_back({path, code});
  }
  return entries;
}

Result<std::string> Repo::Commit(const std::string& message, const std::string& name,
                                 const std::string& email) {
  Owned<git_index, git_index_free> index;
  if (int rc = git_repository_index(&index.p, repo_); rc < 0) return GitError(rc);
  git_oid tree_id;
  // The tree is written from the index, so what was not staged is left out even if it is in the
  // working directory.
  if (int rc = git_index_write_tree(&tree_id, index.p); rc < 0) return GitError(rc);
  Owned<git_tree, git_tree_free> tree;
  if (int rc = git_tree_lookup(&tree.p, repo_, &tree_id); rc < 0) return GitError(rc);
  Owned<git_signature, git_signature_free> sig;
  if (int rc = git_signature_now(&sig.p, name.c_str(), email.c_str()); rc < 0) {
    return GitError(rc);
  }
  Owned<git_commit, git_commit_free> parent;
  git_oid head;
  // The lookup fails while the branch has no commit. `parent` then stays null, the parent count
  // below is 0, and the result is the branch's first commit.
  if (git_reference_name_to_id(&head, repo_, "HEAD") == 0) {
    if (int rc = git_commit_lookup(&parent.p, repo_, &head); rc < 0) return GitError(rc);
  }
  const git_commit* parents[] = {parent.p};
  git_oid id;
  int rc = git_commit_create(&id, repo_, "HEAD", sig.p, sig.p, nullptr, message.c_str(), tree.p,
                             parent.p != nullptr ? 1 : 0, parents);
  if (rc < 0) return GitError(rc);
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &id);
  return std::string(hex);
}

Error Repo::Tag(const std::string& name, const std::string& commit_hex, const std::string& message,
                const std::string& tagger, const std::string& email) {
  git_oid id;
  if (int rc = git_oid_fromstr(&id, commit_hex.c_str()); rc < 0) return GitError(rc);
  Owned<git_object, git_object_free> target;
  if (int rc = git_object_lookup(&target.p, repo_, &id, GIT_OBJECT_COMMIT); rc < 0) {
    return GitError(rc);
  }
  Owned<git_signature, git_signature_free> sig;
  if (int rc = git_signature_now(&sig.p, tagger.c_str(), email.c_str()); rc < 0) {
    return GitError(rc);
  }
  git_oid tag_id;
  // The final 0 means no overwriting: an existing tag of this name makes the call fail and keeps
  // its target.
  if (int rc = git_tag_create(&tag_id, repo_, name.c_str(), target.p, sig.p, message.c_str(), 0);
      rc < 0) {
    return GitError(rc);
  }
  return Error();
}

Error Repo::Push(const std::vector<std::string>& refspecs, const Transport& transport,
                 bool* up_to_date) {
  Owned<git_remote, git_remote_free> remote;
  if (int rc = git_remote_lookup(&remote.p, repo_, "origin"); rc < 0) return GitError(rc);
  CallbackState st{&transport};
  git_push_options opts = GIT_PUSH_OPTIONS_INIT;
  opts.callbacks = Callbacks(st);
  // Pack building (delta search) is most of a large first push; 0 uses every core.
  opts.pb_parallelism = 0;
  if (Error err = LimitDeltaWindow(repo_)) return err;
  // libgit2 wants writable char pointers, which the const argument cannot give. `copies` must stay
  // unchanged and in scope until the push returns, as the array only points into it.
  std::vector<std::string> copies = refspecs;
  std::vector<char*> specs;
  specs.reserve(copies.size());
  for (std::string& s : copies) specs.push_back(s.data());
  git_strarray array = {specs.data(), specs.size()};
  SilenceGuard guard(transport.silence_limit);
  if (int rc = git_remote_push(remote.p, &array, &opts); rc < 0) {
    return guard.TimedOut() ? Silent(transport) : GitError(rc, &transport);
  }
  // libgit2 reports success even when the remote refuses a reference; its status says so.
  if (!st.rejected.empty()) {
    std::string message = "the remote rejected";
    for (const std::string& r : st.rejected) message += " " + r;
    return Error::New(Scrub(message, &transport));
  }
  // Written on success only, so callers set a starting value. PruneTags passes null because it has
  // no use for the answer.
  if (up_to_date != nullptr) *up_to_date = !st.updates;
  return Error();
}

std::string Repo::RefTarget(const std::string& ref) {
  git_oid id;
  // An empty result covers a reference that does not exist and a lookup that failed in another
  // way.
  if (git_reference_name_to_id(&id, repo_, ref.c_str()) != 0) return "";
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &id);
  return hex;
}

Result<std::vector<std::string>> Repo::Tags() {
  git_strarray names = {nullptr, 0};
  if (int rc = git_tag_list(&names, repo_); rc < 0) return GitError(rc);
  std::vector<std::string> out(names.strings, names.strings + names.count);
  // libgit2 allocated this list, so it must be released, after the names are copied. The arrays in
  // Fetch and Push point at local strings and must not be.
  git_strarray_dispose(&names);
  return out;
}

Error Repo::DeleteTag(const std::string& name) {
  int rc = git_tag_delete(repo_, name.c_str());
  // A tag that is already gone is the wanted result, so only other failures count.
  if (rc < 0 && rc != GIT_ENOTFOUND) return GitError(rc);
  return Error();
}

Error RemoveAll(const std::string& path) {
  struct stat st;
  // lstat keeps a symbolic link from being followed: the link itself is unlinked below and the
  // directory it points to keeps its content. A path that does not exist is a success.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Error();
    return base::PathError("lstat", path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return base::PathError("open", path, errno);
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) {
      std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
    for (const std::string& name : names) {
      if (Error err = RemoveAll(path + "/" + name)) return err;
    }
    if (::rmdir(path.c_str()) != 0) return base::PathError("remove", path, errno);
    return Error();
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::PathError("remove", path, errno);
  return Error();
}

}  // namespace quolm::deployment::git
