/*
 * Finds out which website files changed by comparing stamps of modification time and size with
 * recorded ones. RuleFor derives from a loaded website which directories and files count; Walk and
 * ReadDirectory apply that rule and collect stamps by absolute path. Scan covers the whole tree
 * and ScanParts only named directories, but both end in Compare, which prints the differences and
 * brings the records up to date. Records change only there, after the listing has succeeded, so a
 * failed scan loses no change: the next one still sees it.
 */
#include "devserver/watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include "base/path.h"
#include "base/tempfile.h"
#include "base/text.h"
#include "files/files.h"

namespace quolm::devserver {

namespace {

constexpr std::array<std::string_view, 3> kDependencyDirs = {"node_modules", "bower_components",
                                                             "jspm_packages"};

// Slash-separated, without "./" in front or "/" at the end.
std::string NormalRelative(std::string path) {
  // Backslashes go first so that the later steps see only one separator: ".\builds\" becomes
  // "builds". "." and "./" become "", which stands for the root.
  std::replace(path.begin(), path.end(), '\\', '/');
  while (path.starts_with("./")) path.erase(0, 2);
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path == "." ? std::string() : path;
}

// The separator check keeps siblings apart: "content/a" is within "content", but "content-old" is
// not. An empty `dir` contains everything.
bool Within(std::string_view rel, std::string_view dir) {
  return dir.empty() || rel == dir ||
         (rel.size() > dir.size() && rel.starts_with(dir) && rel[dir.size()] == '/');
}

std::string_view LastElement(std::string_view rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

std::string Child(const std::string& dir_rel, std::string_view name) {
  return dir_rel.empty() ? std::string(name) : dir_rel + "/" + std::string(name);
}

WatchRule Normalized(WatchRule rule) {
  rule.builds_dir = NormalRelative(std::move(rule.builds_dir));
  for (std::string& dir : rule.read_dirs) dir = NormalRelative(std::move(dir));
  return rule;
}

}  // namespace

bool WatchRule::Walks(std::string_view rel) const {
  // Only the first character of the whole relative path is tested, so ".git" is left out while
  // "content/.drafts" is walked.
  if (rel.empty() || rel.front() == '.') return false;
  // An empty builds_dir has to be skipped here, because Within would take it for the root and
  // exclude every directory.
  if (!builds_dir.empty() && Within(rel, builds_dir)) return false;
  std::string_view name = LastElement(rel);
  if (base::IsTempName(name)) return false;
  if (std::find(kDependencyDirs.begin(), kDependencyDirs.end(), name) == kDependencyDirs.end()) {
    return true;
  }
  // With "" among the read directories, as when the content directory is the root itself,
  // dependency directories count everywhere.
  return std::any_of(read_dirs.begin(), read_dirs.end(),
                     [&](const std::string& dir) { return Within(rel, dir); });
}

bool WatchRule::Counts(std::string_view dir_rel, std::string_view name) const {
  if (dir_rel.empty() && name.starts_with(".")) return false;
  return !base::IsTempName(name);
}

WatchRule RuleFor(const site::Website& website) {
  WatchRule rule{website.RootDir(), website.BuildsDirName(), {}};
  auto root = files::AbsPath(rule.root);
  std::vector<std::string> dirs = {website.ContentDirPath(), website.DataDirPath(),
                                   website.StaticDirPath(), website.PluginsDirPath()};
  if (website.theme && website.theme->uri()) {
    for (std::string& dir : website.theme->Directories()) dirs.push_back(std::move(dir));
  }
  for (const std::string& dir : dirs) {
    auto abs = files::AbsPath(base::ToSlash(dir));
    // A directory that cannot be expressed relative to the root is passed over. It only loses its
    // exemption for dependency directories; the scan itself starts from the root and not from this
    // list.
    if (!root.ok() || !abs.ok()) continue;
    auto rel = base::RelPath(*root, *abs);
    if (!rel.ok()) continue;
    std::string clean = NormalRelative(base::ToSlash(*rel));
    // Directories outside the root are never reached by a walk from it: with the root /site,
    // /site/static gives "static", while /shared gives "../shared" and is dropped.
    if (clean == ".." || clean.starts_with("../")) continue;
    rule.read_dirs.push_back(std::move(clean));
  }
  return Normalized(std::move(rule));
}

namespace {

using Stamps = std::map<std::string, FileStamp>;

// `name` in the directory `dir` (absolute; "/" itself ends with the separator).
std::string Join(const std::string& dir, std::string_view name) {
  return dir.ends_with('/') ? dir + std::string(name) : dir + "/" + std::string(name);
}

// The root as an absolute path; nullopt when it does not exist.
base::Result<std::optional<std::string>> AbsoluteRoot(const WatchRule& rule) {
  auto abs_root = files::AbsPath(rule.root);
  if (!abs_root.ok()) return abs_root.error();
  struct stat st {};
  if (::stat(abs_root->c_str(), &st) != 0) {
    // A root that does not exist is no error: Scan then finds nothing and reports every recorded
    // file as removed.
    if (errno == ENOENT) return std::optional<std::string>();
    return base::PathError("stat", *abs_root, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    return base::Error::New("file root " + base::Quote(*abs_root) + " is not a directory");
  }
  return std::optional<std::string>(std::move(*abs_root));
}

// Reads the directory `dir_rel` below `abs_root`: the files the rule counts with their stamps
// into `files` (by absolute path), the directories it walks into `subdirs`. A directory that
// is gone gives nothing.
base::Error ReadDirectory(const WatchRule& rule, const std::string& abs_root,
                          const std::string& dir_rel, Stamps* files,
                          std::vector<std::string>* subdirs) {
  std::string dir_abs = dir_rel.empty() ? abs_root : Join(abs_root, dir_rel);
  DIR* dir = ::opendir(dir_abs.c_str());
  if (dir == nullptr) {
    // A directory can disappear between its listing in the parent and this open. Its recorded
    // files then show up as removed instead of the scan failing.
    if (errno == ENOENT || errno == ENOTDIR) return base::Error();
    return base::PathError("open", dir_abs, errno);
  }
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    struct stat st {};
    bool stamped = false;
    // Some file systems do not report the type in the directory entry. The entry is then examined
    // without following links, so that a link to a directory is not mistaken for a directory and
    // walked.
    if (type == DT_UNKNOWN) {
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode)   ? DT_DIR
             : S_ISREG(st.st_mode) ? DT_REG
             : S_ISLNK(st.st_mode) ? DT_LNK
                                   : DT_UNKNOWN;
      // For a regular file this result already holds the time and size, which saves the second
      // call below.
      stamped = type == DT_REG;
    }
    if (type == DT_DIR) {
      std::string rel = Child(dir_rel, name);
      if (subdirs && rule.Walks(rel)) subdirs->push_back(std::move(rel));
      continue;
    }
    if (!files || (type != DT_REG && type != DT_LNK) || !rule.Counts(dir_rel, name)) continue;
    // A link counts as the file it names; a link to a directory is not walked.
    if (!stamped && ::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    // The time becomes one number of nanoseconds: 2 s and 5 ns give 2000000005. emplace keeps the
    // first stamp when ScanParts reads the same directory twice.
    files->emplace(
        Join(dir_abs, name),
        FileStamp{static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                  static_cast<int64_t>(st.st_size)});
  }
  ::closedir(dir);
  return base::Error();
}

base::Error Walk(const WatchRule& rule, const std::string& abs_root, const std::string& start,
                 Stamps* files, std::vector<std::string>* dirs) {
  // An explicit stack instead of recursion. `start` itself is not put to the rule, only the
  // directories found below it, so callers must pass one that counts.
  std::vector<std::string> pending{start};
  std::vector<std::string> found;
  while (!pending.empty()) {
    std::string dir_rel = std::move(pending.back());
    pending.pop_back();
    found.clear();
    if (base::Error err = ReadDirectory(rule, abs_root, dir_rel, files, &found)) return err;
    if (dirs) dirs->push_back(std::move(dir_rel));
    for (std::string& sub : found) pending.push_back(std::move(sub));
  }
  return base::Error();
}

// The recorded paths directly in the directory `abs_dir` (`recursive`: anywhere below it).
template <typename F>
void ForEachRecorded(const Stamps& records, const std::string& abs_dir, bool recursive, F f) {
  // The prefix ends in a slash, and in the sorted map all paths sharing it stand side by side, so
  // the loop visits just that range. For "/site/content/", the path "/site/content/blog/a.md" has
  // a further slash and is passed over unless `recursive`. `f` must not erase from the records
  // while the loop runs.
  std::string prefix = Join(abs_dir, "");
  for (auto it = records.lower_bound(prefix); it != records.end() && it->first.starts_with(prefix);
       ++it) {
    if (recursive || it->first.find('/', prefix.size()) == std::string::npos) f(it->first);
  }
}

}  // namespace

base::Error WalkWatched(const WatchRule& rule, const std::string& start,
                        std::vector<std::string>* dirs) {
  auto abs_root = AbsoluteRoot(rule);
  if (!abs_root.ok()) return abs_root.error();
  if (!*abs_root) return base::Error();
  return Walk(rule, **abs_root, start, nullptr, dirs);
}

Watcher::Watcher(WatchRule rule) : rule_(Normalized(std::move(rule))) {}

void Watcher::set_rule(WatchRule rule) { rule_ = Normalized(std::move(rule)); }

base::Result<int> Watcher::Scan(std::ostream& out) {
  auto abs_root = AbsoluteRoot(rule_);
  if (!abs_root.ok()) return abs_root.error();
  Stamps found;
  if (*abs_root) {
    if (base::Error err = Walk(rule_, **abs_root, "", &found, nullptr)) return err;
  }
  // Collected first, because Compare erases from watched_ and must not do so during this
  // iteration.
  std::vector<std::string> removed;
  for (const auto& [path, stamp] : watched_) {
    if (!found.contains(path)) removed.push_back(path);
  }
  return Compare(std::move(found), removed, out);
}

base::Result<int> Watcher::ScanParts(const std::set<std::string>& dirs,
                                     const std::set<std::string>& trees, std::ostream& out) {
  auto abs_root = AbsoluteRoot(rule_);
  if (!abs_root.ok()) return abs_root.error();
  // Without a root the parts cannot be told apart from the rest, so the full scan reports
  // everything as removed.
  if (!*abs_root) return Scan(out);
  Stamps found;
  for (const std::string& dir : dirs) {
    if (base::Error err = ReadDirectory(rule_, **abs_root, dir, &found, nullptr)) return err;
  }
  for (const std::string& tree : trees) {
    if (base::Error err = Walk(rule_, **abs_root, tree, &found, nullptr)) return err;
  }
  // A set, because a directory may be named in `dirs` and also lie below one of `trees`; its lost
  // files must be reported once.
  std::set<std::string> removed;
  auto gone = [&](const std::string& path) {
    if (!found.contains(path)) removed.insert(path);
  };
  auto abs = [&](const std::string& rel) {
    return rel.empty() ? **abs_root : Join(**abs_root, rel);
  };
  // Only files directly in `dir` are checked for removal. When content/blog is deleted, naming
  // "content" here does not reveal the loss of content/blog/a.md; the caller has to name
  // "content/blog" among the trees.
  for (const std::string& dir : dirs) ForEachRecorded(watched_, abs(dir), false, gone);
  for (const std::string& tree : trees) ForEachRecorded(watched_, abs(tree), true, gone);
  return Compare(std::move(found), {removed.begin(), removed.end()}, out);
}

int Watcher::Compare(std::map<std::string, FileStamp> found,
                     const std::vector<std::string>& removed, std::ostream& out) {
  last_changes_.clear();
  // Stays true when nothing changed, so it says something only together with a nonzero count.
  only_updates_ = true;
  auto report = [&](const std::string& path, std::string_view what) {
    if (what != "updated") only_updates_ = false;
    std::string line = "file " + path + " " + std::string(what) + "\n";
    if (last_changes_.empty()) line.insert(0, "\n");
    // The line goes out in a single call, with the scan's empty line in front of the first one. On
    // a SyncedBuf that is one locked write, so output from other threads cannot split it.
    out.rdbuf()->sputn(line.data(), static_cast<std::streamsize>(line.size()));
    last_changes_.push_back(path);
  };
  // Additions and updates come in path order, followed by the removals. A renamed file therefore
  // appears as "added" under its new path and later as "removed" under the old one.
  for (auto& [path, stamp] : found) {
    auto old = watched_.find(path);
    if (old == watched_.end()) {
      report(path, "added");
      watched_.emplace(path, stamp);
    } else if (!(old->second == stamp)) {
      report(path, "updated");
      old->second = stamp;
    }
  }
  for (const std::string& path : removed) {
    report(path, "removed");
    watched_.erase(path);
  }
  return static_cast<int>(last_changes_.size());
}

}  // namespace quolm::devserver
