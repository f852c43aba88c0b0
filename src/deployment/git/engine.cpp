/*
 * Turns a build into at most one commit on a remote branch. Deploy runs its steps in a fixed
 * order: lock, open or create the clone, bring it level with the remote, write and stage the
 * files, read the status, commit, tag, push, prune. Each step works on what the one before left in
 * the clone, so a change of order changes what is published. The engine object holds no data; runs
 * share the lock table and the clone on disk. Overlay mode adds or updates files, while the other
 * mode also removes what the build lacks.
 */
#include "deployment/git/engine.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/path.h"
#include "base/text.h"
#include "deployment/errors.h"
#include "deployment/git/auth.h"
#include "deployment/git/repo.h"
#include "deployment/git/settings.h"
#include "deployment/log.h"
#include "deployment/provider.h"

namespace quolm::deployment::git {

using base::Error;
using base::Result;

namespace {

// Runs that publish to the same branch of the same remote take turns.
std::shared_ptr<std::mutex> DeploymentLock(const std::string& remote, const std::string& branch) {
  // Guards the table alone and is released on return, so a long deployment to one branch does not
  // delay the lookup for another. The caller takes the per-branch mutex.
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<std::mutex>> locks;
  std::lock_guard lock(mu);
  // The zero byte keeps the parts apart: remote "a" with branch "bc" and remote "ab" with branch
  // "c" get different keys.
  auto& m = locks[remote + std::string(1, '\0') + branch];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

// The 32 hexadecimal digits naming a provider's clone below `.deployment/git`.
std::string WorkdirName(const std::vector<std::string>& parts) {
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += '\0';
    joined += parts[i];
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(joined.data(), joined.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Half of the 32-byte SHA-256 digest is used, 16 bytes at two digits each; a byte 0x3f adds '3'
  // and then 'f'.
  for (int i = 0; i < 16; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// With publish_dir "public", "css/a.css" becomes "public/css/a.css". For "." nothing is put in
// front, because a leading "./" would not match the paths that git reports.
std::string RepoPath(const Settings& s, const File& f) {
  return s.publish_dir == "." ? f.RelPath() : s.publish_dir + "/" + f.RelPath();
}

// "20250314T093015Z" for now, in UTC.
std::string TimestampID() {
  // The format has fixed widths, so IDs are 16 characters long and sort as text in order of time.
  // IsGeneratedTag and PruneTags depend on this and must change with it.
  std::time_t now = std::time(nullptr);
  struct tm tm;
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// A timestamp build ID whose tag does not exist yet. Two tagged deployments within one second
// would otherwise name the same tag, and the second would fail after committing; waiting for
// the next second keeps the names ordered by time, which pruning relies on.
std::string FreshTimestampID(Repo& repo, const Settings& s) {
  std::string id = TimestampID();
  if (!s.tag_enabled) return id;
  auto tags = repo.Tags();
  if (!tags.ok()) return id;
  for (int tries = 0; tries < 3; ++tries) {
    // If the tag for 20250314T093015Z exists, the loop waits for the clock to move on and tries
    // 20250314T093016Z, and so on for up to three rounds.
    if (std::find(tags->begin(), tags->end(), s.tag_prefix + id) == tags->end()) break;
    while (TimestampID() == id) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    id = TimestampID();
  }
  return id;
}

// Whether a tag name is the prefix followed by a build ID this engine generates.
bool IsGeneratedTag(const std::string& name, const std::string& prefix) {
  if (!name.starts_with(prefix)) return false;
  std::string_view id = std::string_view(name).substr(prefix.size());
  // Eight digits, 'T', six digits, 'Z': with prefix "v", "v20250314T093015Z" qualifies and "v1.2"
  // does not. The length is tested first, which keeps the indexing in range.
  if (id.size() != 16 || id[8] != 'T' || id[15] != 'Z') return false;
  for (size_t i = 0; i < 15; ++i) {
    if (i != 8 && (id[i] < '0' || id[i] > '9')) return false;
  }
  return true;
}

// Makes the directories of `rel` below `dir`, replacing any symbolic link met on the way by a
// real directory, so that no write is ever redirected outside the working tree.
Error MakeParents(const std::string& dir, const std::string& rel) {
  std::string path = dir;
  size_t start = 0;
  // Only parts followed by a slash are made: "a/b/c.html" gives a and a/b, and the last part is
  // left to the caller. To have the last part made as well, end `rel` with a slash.
  for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', start)) {
    path += "/" + rel.substr(start, slash - start);
    start = slash + 1;
    struct stat st;
    // lstat looks at the link itself, whereas stat would follow it and report a real directory.
    // Anything else that is not a directory, such as a plain file, is unlinked too.
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      if (::unlink(path.c_str()) != 0) return base::PathError("remove", path, errno);
    } else if (errno != ENOENT) {
      return base::PathError("lstat", path, errno);
    }
    if (::mkdir(path.c_str(), 0755) != 0) return base::PathError("mkdir", path, errno);
  }
  return Error();
}

// Writes `file` over `target`, whose parent directories must exist. The "create" put on a failed
// open lets CopyFiles tell trouble with the target from trouble with the source.
Error CopyInto(const File& file, const std::string& target) {
  struct stat st;
  // Writing through a link would change the file it points to. The link is removed, and O_NOFOLLOW
  // makes the open fail should one still be there.
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(target.c_str());
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) return Wrapf("create", base::PathError("open", target, errno));
  auto in = file.Open();
  if (!in.ok()) {
    ::close(out);
    return in.error();
  }
  Error result;
  for (;;) {
    // Null offsets make the kernel advance both file positions, so each round goes on where the
    // last one stopped. A call may copy less than asked, hence the loop; 0 means the end of the
    // source.
    ssize_t n = ::copy_file_range((*in)->fd(), nullptr, out, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) break;
    if (errno == EINTR) continue;
    // Not supported between these file systems: plain reads and writes.
    char buf[64 * 1024];
    for (;;) {
      auto got = (*in)->Read(buf, sizeof buf);
      if (!got.ok()) {
        result = got.error();
        break;
      }
      if (*got == 0) break;
      for (size_t done = 0; done < *got;) {
        ssize_t w = ::write(out, buf + done, *got - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          result = base::PathError("write", target, errno);
          break;
        }
        done += static_cast<size_t>(w);
      }
      if (result) break;
    }
    break;
  }
  // Some file systems report a failed write only at close, so its result counts. An earlier error
  // is kept, being nearer the cause.
  if (::close(out) != 0 && !result) result = base::PathError("close", target, errno);
  return result;
}

// Whether `target` is a regular file with exactly the bytes of `file`. Leaving such a file
// alone keeps its status in the index current, so staging does not hash it again.
bool SameContent(const File& file, const std::string& target) {
  struct stat dst, src;
  if (::lstat(target.c_str(), &dst) != 0 || !S_ISREG(dst.st_mode)) return false;
  // Different sizes settle the matter without reading. Equal sizes also mean that comparing up to
  // the end of the source covers the whole target.
  if (::lstat(file.LocalPath().c_str(), &src) != 0 || src.st_size != dst.st_size) return false;
  int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  auto in = file.Open();
  bool same = in.ok();
  static constexpr size_t kChunk = size_t{64} << 10;
  std::string a(kChunk, '\0'), b(kChunk, '\0');
  while (same) {
    auto n = (*in)->Read(a.data(), kChunk);
    if (!n.ok()) {
      same = false;
      break;
    }
    size_t got = 0;
    while (got < *n) {
      ssize_t r = ::read(fd, b.data() + got, *n - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    // A short read of the target leaves `got` below *n and counts as a difference. At the end of
    // the source *n is 0, nothing is compared and `same` stays true.
    if (got != *n || std::memcmp(a.data(), b.data(), *n) != 0) same = false;
    if (*n == 0) break;
  }
  ::close(fd);
  return same;
}

// Parents are put right before SameContent and CopyInto look at the file, because O_NOFOLLOW there
// covers only the last part of the path.
Error CopyFiles(const std::string& workdir, const Settings& s, const std::vector<File>& files) {
  for (const File& f : files) {
    std::string rel = RepoPath(s, f);
    if (Error err = MakeParents(workdir, rel)) return Wrapf("mkdir " + rel, err);
    if (SameContent(f, workdir + "/" + rel)) continue;
    Error err = CopyInto(f, workdir + "/" + rel);
    if (err) {
      // The opening words of the message decide the branch, so changing the wording in CopyInto
      // changes which error is reported here.
      if (err.message().starts_with("create: ")) {
        return Wrapf("create " + rel, err.cause());
      }
      if (err.message().starts_with("open ")) return Wrapf("open " + f.LocalPath(), err);
      return Wrapf("copy " + rel, err);
    }
  }
  return Error();
}

// For "public/css/a.css", `files` holds that path and `dirs` holds "public" and "public/css".
struct Keep {
  std::set<std::string> files;  // repository paths of the deployed files
  std::set<std::string> dirs;   // every directory on the way to one of them
};

// Removes below `dir` (repository path `rel`, "" for the top) everything that is neither a
// deployed file nor a directory leading to one; the top's `.git` stays.
Error Prune(const std::string& dir, const std::string& rel, const Keep& keep) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return base::PathError("open", dir, errno);
  // The names are collected and the directory closed before anything is removed, so removal cannot
  // disturb the reading and a deep tree does not hold one open descriptor per level.
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || (rel.empty() && name == ".git")) continue;
    names.emplace_back(name);
  }
  ::closedir(d);
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    std::string child = rel.empty() ? name : rel + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return base::PathError("lstat", path, errno);
    // The kind on disk must fit as well as the name. A directory standing where a file is to go is
    // removed with its content, and so is a plain file where a directory is needed, as its path is
    // not in keep.files.
    if (S_ISDIR(st.st_mode) && keep.dirs.contains(child)) {
      if (Error err = Prune(path, child, keep)) return err;
    } else if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode) || !keep.files.contains(child)) {
      if (Error err = RemoveAll(path)) return err;
    }
  }
  return Error();
}

// Leaves in the publish directory only what the deployment will write: the end state is that
// of clearing it, but files the build holds unchanged are kept (see SameContent).
Error ClearPublishDir(const std::string& workdir, const Settings& s,
                      const std::vector<File>& files) {
  Keep keep;
  for (const File& f : files) {
    std::string rel = RepoPath(s, f);
    for (size_t slash = rel.find('/'); slash != std::string::npos;
         slash = rel.find('/', slash + 1)) {
      keep.dirs.insert(rel.substr(0, slash));
    }
    keep.files.insert(std::move(rel));
  }
  if (s.publish_dir == ".") return Prune(workdir, "", keep);
  std::string dir = workdir + "/" + s.publish_dir;
  // The trailing slash makes MakeParents create the publish directory itself. Without it, Prune
  // would fail to open the directory on a branch that does not have it yet.
  if (Error err = MakeParents(workdir, s.publish_dir + "/")) return err;
  return Prune(dir, s.publish_dir, keep);
}

// LogResourceChanges passes a space for a file that the status does not list; it falls to the
// default and is logged as "skip".
std::string_view StateOf(char code) {
  switch (code) {
    case '?':
    case 'A':
      return "create";
    case 'M':
    case 'C':
    case 'R':
    case 'U':
      return "update";
    case 'D':
      return "delete";
    default:
      return "skip";
  }
}

// Expects a status read after staging and before the commit, since the commit leaves nothing to
// report. A build file that is missing from it is unchanged.
Error LogResourceChanges(const Context& ctx, const Provider& p, std::ostream* w, const Settings& s,
                         const std::vector<File>& files,
                         const std::vector<Repo::StatusEntry>& status) {
  std::map<std::string, char> codes;
  for (const auto& e : status) codes[e.path] = e.code;
  std::set<std::string> deployed;
  for (const File& f : files) {
    std::string rel = RepoPath(s, f);
    deployed.insert(rel);
    auto type = f.Mimetype();
    if (!type.ok()) return Wrapf("git: mimetype " + f.RelPath(), type.error());
    auto it = codes.find(rel);
    LogResource(w, ctx, &p, p.DestinationURL(f.RelPath()), *type,
                StateOf(it == codes.end() ? ' ' : it->second));
  }
  // Removed files have no File object, so they come from the status alone and their type from the
  // path. Under publish_dir "public", a deleted "public/old.html" is logged as "old.html", and
  // deletions outside that directory are passed over.
  std::vector<std::string> removed;
  std::string prefix = s.publish_dir == "." ? "" : s.publish_dir + "/";
  for (const auto& [path, code] : codes) {
    if (deployed.contains(path) || StateOf(code) != "delete") continue;
    if (!path.starts_with(prefix)) continue;
    removed.push_back(path.substr(prefix.size()));
  }
  std::sort(removed.begin(), removed.end());
  for (const std::string& path : removed) {
    LogResource(w, ctx, &p, p.DestinationURL(path), MimetypeForPath(path), "delete");
  }
  return Error();
}

// Validate checks the settings and Ready also resolves the credentials. Deploy does both again
// before it touches the disk, so it does not rely on the other two having run.
class GitEngine : public Engine {
 public:
  Error Validate(const Provider& provider) override {
    auto s = ValidatedSettings(provider);
    return s.ok() ? Error() : s.error();
  }

  Error Ready(const Context& ctx, const Session* session, const Provider& provider) override {
    static const Session kEmpty;
    auto s = ValidatedSettings(provider);
    if (!s.ok()) return s.error();
    auto auth = ResolveAuth(ctx, session != nullptr ? session : &kEmpty, provider, *s);
    return auth.ok() ? Error() : auth.error();
  }

  Error Deploy(const Context& ctx, const Session* session, const Provider& provider,
               const std::string& root, const std::vector<File>& files, std::string_view mode,
               std::ostream* w) override {
    if (Error err = ValidateMode(mode)) return err;
    auto settings = ValidatedSettings(provider);
    if (!settings.ok()) return settings.error();
    const Settings& s = *settings;
    auto auth = ResolveAuth(ctx, session, provider, s);
    if (!auth.ok()) return Wrapf("git: auth", auth.error());
    // Nothing may be written into the repository's own metadata: a build that holds a
    // ".git" directory (in any letter case) could otherwise plant hooks or configuration.
    for (const File& f : files) {
      if (HasGitComponent(RepoPath(s, f))) {
        return Error::New("git: write files: refusing " + base::Quote(f.RelPath()) +
                          ": a .git path component would write into the repository's metadata");
      }
    }

    // The lock leaves out the publish directory and the provider name, which do go into the
    // clone's name. Providers with separate clones of one branch thus still take turns, and the
    // later one fetches what the earlier one pushed.
    auto lock = DeploymentLock(s.remote_url, s.branch);
    std::lock_guard guard(*lock);

    std::string abs_root = root;
    if (!base::IsAbsPath(abs_root)) {
      char cwd[4096];
      if (::getcwd(cwd, sizeof cwd) == nullptr) {
        return Wrapf("git: workdir", base::PathError("getwd", ".", errno));
      }
      abs_root = base::JoinPath(cwd, root);
    }
    std::string workdir = base::JoinPath(
        abs_root, ".deployment", "git",
        WorkdirName({s.remote_url, s.branch, s.publish_dir, ProviderName(ctx, &provider)}));

    Transport transport{&ctx, &*auth, s.remote_url, std::chrono::seconds(s.network_timeout)};
    const std::string origin = "origin/" + s.branch;
    const std::string open_name = RedactURL(s.remote_url) + "#" + s.branch;
    auto log = [&](std::string_view resource, std::string_view name, std::string_view state) {
      LogProvider(w, ctx, &provider, resource, name, state);
    };
    const bool overlay = mode == kModeOverlay;
    auto overlay_missing = [&] {
      return Error::New("git: overlay deployment requires existing remote branch " +
                        base::Quote(s.branch) + "; run a replacement deployment first");
    };

    log("open", open_name, "starting");
    bool fresh = false;
    auto repo = Repo::OpenOrClone(workdir, s.branch, transport, fresh);
    if (!repo.ok()) {
      log("open", open_name, "failed");
      return Wrapf("git: open repo", repo.error());
    }
    log("open", open_name, "completed");

    if (fresh) {
      if (overlay) {
        // The empty clone must not stay. A later replacement run would open it as an existing one,
        // with `fresh` false, and try to reset to a branch that is not there instead of starting
        // it.
        RemoveAll(workdir);
        return overlay_missing();
      }
      log("fetch", origin, "skipped");
      log("reset", origin, "skipped");
    } else {
      log("fetch", origin, "starting");
      if (Error err = repo->Fetch(s.branch, transport)) {
        log("fetch", origin, "failed");
        if (overlay && err.Is(ErrBranchMissing())) return overlay_missing();
        return Wrapf("git: fetch origin", err);
      }
      log("fetch", origin, "completed");
      log("reset", origin, "starting");
      if (Error err = repo->ResetToOrigin(s.branch)) {
        log("reset", origin, "failed");
        if (overlay && err.Is(ErrBranchMissing())) return overlay_missing();
        return Wrapf("git: reset to origin", err);
      }
      log("reset", origin, "completed");
    }

    if (!overlay) {
      // Pruning comes before copying, so that files and directories standing in each other's place
      // are out of the way. StageAll then records what was removed as deletions.
      if (Error err = ClearPublishDir(workdir, s, files)) {
        return Wrapf("git: clear publish dir", err);
      }
      if (Error err = CopyFiles(workdir, s, files)) return Wrapf("git: write files", err);
      if (Error err = repo->StageAll()) return Wrapf("git: stage", err);
    } else {
      if (Error err = CopyFiles(workdir, s, files)) return Wrapf("git: write files", err);
      std::vector<std::string> paths;
      paths.reserve(files.size());
      for (const File& f : files) paths.push_back(RepoPath(s, f));
      // Only the build's own paths are staged; the rest of the branch goes into the commit as the
      // reset left it.
      if (Error err = repo->StagePaths(paths)) return Wrapf("git: stage", err);
    }

    auto status = repo->Status();
    if (!status.ok()) return Wrapf("git: status", status.error());
    if (Error err = LogResourceChanges(ctx, provider, w, s, files, *status)) return err;
    if (status->empty()) {
      log("commit", s.branch, "skipped");
      log("push", origin, "skipped");
      return Error();
    }

    std::string build_id = BuildID(ctx).value_or("");
    if (build_id.empty()) build_id = FreshTimestampID(*repo, s);
    std::string name = s.author_name.empty() ? std::string(kDefaultAuthorName) : s.author_name;
    std::string email = s.author_email.empty() ? std::string(kDefaultAuthorEmail) : s.author_email;

    log("commit", s.branch, "starting");
    auto commit = repo->Commit("deploy " + build_id, name, email);
    if (!commit.ok()) {
      log("commit", s.branch, "failed");
      return Wrapf("git: commit", commit.error());
    }
    log("commit", commit->substr(0, 12), "completed");

    // There is no "+" in front, so the push is not forced: if the remote branch has moved on since
    // the fetch, it fails instead of dropping those commits.
    std::vector<std::string> refspecs = {"refs/heads/" + s.branch + ":refs/heads/" + s.branch};
    if (s.tag_enabled) {
      std::string tag = s.tag_prefix + build_id;
      log("tag", tag, "starting");
      if (Error err = repo->Tag(tag, *commit, "quolmproviders deploy " + build_id, name, email)) {
        log("tag", tag, "failed");
        return Wrapf("git: tag " + tag, err);
      }
      log("tag", tag, "completed");
      refspecs.push_back("refs/tags/" + tag + ":refs/tags/" + tag);
    }

    log("push", origin, "starting");
    bool up_to_date = false;
    if (Error err = repo->Push(refspecs, transport, &up_to_date)) {
      log("push", origin, "failed");
      return Wrapf("git: push", err);
    }
    log("push", origin, up_to_date ? "skipped" : "completed");

    // Pruning waits for the push to succeed, so no old tag is given up for a deployment that did
    // not arrive. A tag_retain_last of 0 keeps all tags.
    if (s.tag_enabled && s.tag_retain_last > 0) {
      log("prune", s.tag_prefix, "starting");
      if (Error err = PruneTags(*repo, s, transport)) {
        log("prune", s.tag_prefix, "failed");
        return Wrapf("git: prune tags", err);
      }
      log("prune", s.tag_prefix, "completed");
    }
    return Error();
  }

 private:
  // Deletes, locally and on the remote, the oldest tags this engine made beyond the newest
  // `tag_retain_last`. Tags that merely start with the prefix are never touched.
  static Error PruneTags(Repo& repo, const Settings& s, const Transport& transport) {
    auto tags = repo.Tags();
    if (!tags.ok()) return tags.error();
    std::vector<std::string> ours;
    for (const std::string& t : *tags) {
      if (IsGeneratedTag(t, s.tag_prefix)) ours.push_back(t);
    }
    if (static_cast<int64_t>(ours.size()) <= s.tag_retain_last) return Error();
    // Sorting by name is sorting by time, as the prefix is the same throughout. With five tags and
    // tag_retain_last 3, resize keeps the first 5 - 3 = 2, which are the oldest and the ones to
    // delete.
    std::sort(ours.begin(), ours.end());
    ours.resize(ours.size() - static_cast<size_t>(s.tag_retain_last));
    std::vector<std::string> deletions;
    for (const std::string& t : ours) {
      if (Error err = repo.DeleteTag(t)) return Wrapf("delete local tag " + t, err);
      // An empty source side deletes the reference on the remote. If this push fails after the
      // local tags are gone, the next run's fetch, which asks for all tags, brings them back for
      // another try.
      deletions.push_back(":refs/tags/" + t);
    }
    return repo.Push(deletions, transport, nullptr);
  }
};

}  // namespace

std::shared_ptr<Engine> NewEngine() { return std::make_shared<GitEngine>(); }

}  // namespace quolm::deployment::git
