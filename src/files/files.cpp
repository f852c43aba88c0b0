/*
 * Turns user-written paths into checked relative or absolute ones and lists directory trees as
 * sorted relative paths. A listing resolves its root with AbsPath, walks it, passes each path
 * found through CleanRelativePath, and only then filters, applies the link policy and sorts.
 * Regular files and symbolic links travel in separate lists until that last step, because only
 * links need the policy check. The recursive walk shares a queue of directories among several
 * threads, while the rest runs on the calling thread.
 */
#include "files/files.h"

#include <dirent.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/path.h"
#include "base/tempfile.h"
#include "base/text.h"
#include "files/regexp.h"

namespace quolm::files {

using base::Error;
using base::Quote;

namespace {

Error Errno(int err) { return Error::New(std::strerror(err)); }

// Compares whole path elements: with root "/srv/site", "/srv/site/a" is inside but "/srv/site2" is
// not, because the byte after the root must be "/". The root "/" needs its own case, since in
// "/etc" the byte after it is "e". Roots must carry no trailing slash for this to work.
bool InsideAny(const std::vector<std::string>& roots, const std::string& real) {
  for (const std::string& root : roots) {
    if (real == root || root == "/" ||
        (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
         real[root.size()] == '/')) {
      return true;
    }
  }
  return false;
}

// True when the link at `path` may be listed under `links`.
bool LinkAllowed(const std::string& path, const LinkPolicy* links) {
  if (links == nullptr) return true;
  char buf[PATH_MAX];
  // realpath fails on a link whose target has gone, and such a link is then treated like one
  // pointing outside the roots.
  if (realpath(path.c_str(), buf) != nullptr && InsideAny(links->real_roots, buf)) return true;
  if (links->skipped) links->skipped(path);
  return false;
}

// Reads one directory: its regular files go to `out`, its symbolic links to regular files to
// `links`, and (when `dirs` is given) its subdirectories to `dirs` as (absolute, relative) pairs.
Error ReadDirectory(const std::string& abs, const std::string& prefix,
                    std::vector<std::string>& out, std::vector<std::string>& links,
                    std::vector<std::pair<std::string, std::string>>* dirs) {
  DIR* d = opendir(abs.c_str());
  if (d == nullptr) return base::PathError("open", abs, errno);
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // A temporary file is a write in progress or one an interruption left: never content.
    if (name == "." || name == ".." || base::IsTempName(name)) continue;
    std::string child = abs + "/" + name;
    std::string child_rel = prefix.empty() ? name : prefix + "/" + name;
    // The entry's type from readdir saves an lstat per file; file systems that do not
    // report it (DT_UNKNOWN) are asked.
    struct stat lst {};
    // Only the file type bits of st_mode are filled in from d_type, so nothing below may rely on
    // other fields of lst. FIFOs, sockets and devices reach the lstat branch too and are then
    // dropped, as none of the three tests below accepts them.
    if (e->d_type == DT_DIR) {
      lst.st_mode = S_IFDIR;
    } else if (e->d_type == DT_REG) {
      lst.st_mode = S_IFREG;
    } else if (e->d_type == DT_LNK) {
      lst.st_mode = S_IFLNK;
    } else if (lstat(child.c_str(), &lst) != 0) {
      // An entry that vanished since readdir returned it is passed over and does not fail the
      // listing.
      continue;
    }
    if (S_ISDIR(lst.st_mode)) {
      if (dirs != nullptr) dirs->emplace_back(std::move(child), std::move(child_rel));
      continue;
    }
    if (S_ISLNK(lst.st_mode)) {
      struct stat st {};
      // stat follows the link, so dangling links and links to directories are left out. Linked
      // directories are never entered, which also keeps a link cycle from making the walk endless.
      if (stat(child.c_str(), &st) == 0 && S_ISREG(st.st_mode)) links.push_back(child_rel);
      continue;
    }
    if (S_ISREG(lst.st_mode)) out.push_back(child_rel);
  }
  closedir(d);
  return Error();
}

// Directories read at once by a recursive walk. A walk waits on the disk far more than it
// computes: on a cold cache, a million page directories took minutes one at a time.
constexpr int kWalkReaders = 8;

// Appends the regular files below `dir` (relative prefix `rel`) to `out` and the symbolic
// links to regular files to `links`, in no particular order. Of several unreadable
// directories, the one first in path order is reported.
Error Walk(const std::string& dir, const std::string& rel, bool recursive,
           std::vector<std::string>& out, std::vector<std::string>& links) {
  if (!recursive) {
    if (Error err = ReadDirectory(dir, rel, out, links, nullptr)) {
      return Error::Wrap(err, "read file root " + Quote(dir));
    }
    return Error();
  }
  // The root alone first: most listings are small trees and need no readers.
  std::vector<std::pair<std::string, std::string>> pending;
  if (Error err = ReadDirectory(dir, rel, out, links, &pending)) return err;
  if (pending.empty()) return Error();
  std::mutex mu;
  std::condition_variable cv;
  // Number of readers now inside ReadDirectory. An empty queue alone does not mean the walk is
  // done, since a busy reader may still add subdirectories; only an empty queue with busy at 0
  // does. The mutex guards this, the queue and the recorded failure.
  int busy = 0;
  std::string failed_path;
  Error failed;
  auto reader = [&](std::vector<std::string>& my_out, std::vector<std::string>& my_links) {
    std::vector<std::pair<std::string, std::string>> found;
    std::unique_lock lock(mu);
    while (true) {
      cv.wait(lock, [&] { return !pending.empty() || busy == 0; });
      if (pending.empty()) return;
      auto [abs, prefix] = std::move(pending.back());
      pending.pop_back();
      ++busy;
      // The lock is released while the disk is read, as otherwise the readers would take turns.
      // The reader writes only to its own lists meanwhile.
      lock.unlock();
      found.clear();
      Error err = ReadDirectory(abs, prefix, my_out, my_links, &found);
      lock.lock();
      --busy;
      // A failure does not stop the walk: the remaining directories are still read so that the
      // smallest failing path wins whatever the timing. If "/r/b" fails first and "/r/a" later,
      // "/r/a" is reported.
      if (err && (failed_path.empty() || abs < failed_path)) {
        failed_path = abs;
        failed = err;
      }
      // This happens under the same lock as the decrement of busy. Were the lock released in
      // between, another reader could see an empty queue with busy at 0 and leave too early.
      for (auto& f : found) pending.push_back(std::move(f));
      // All waiters are woken, both because several directories may have been added and because
      // the last reader to finish must let the others see the end and return.
      cv.notify_all();
    }
  };
  // One pair of lists per reader, so results need no lock. Both vectors get their full size before
  // any thread starts, because the threads hold references into them.
  std::vector<std::vector<std::string>> outs(kWalkReaders), link_lists(kWalkReaders);
  std::vector<std::thread> readers;
  readers.reserve(kWalkReaders - 1);
  for (int i = 1; i < kWalkReaders; ++i) {
    // Without a thread to spare (a tight address-space limit), fewer readers do the work.
    try {
      readers.emplace_back(reader, std::ref(outs[i]), std::ref(link_lists[i]));
    } catch (const std::system_error&) {
      break;
    }
  }
  // The calling thread is reader 0, so the walk completes even when no other thread could be
  // started.
  reader(outs[0], link_lists[0]);
  // The lists and the recorded failure are read without the lock below, which is sound only once
  // the threads have been joined.
  for (auto& t : readers) t.join();
  if (failed) return failed;
  for (int i = 0; i < kWalkReaders; ++i) {
    out.insert(out.end(), std::make_move_iterator(outs[i].begin()),
               std::make_move_iterator(outs[i].end()));
    links.insert(links.end(), std::make_move_iterator(link_lists[i].begin()),
                 std::make_move_iterator(link_lists[i].end()));
  }
  return Error();
}

// Result of one walk, with paths relative to root. The links have not yet been held against a
// LinkPolicy; Select does that.
struct Entries {
  std::string root;  // absolute
  std::vector<std::string> files;
  std::vector<std::string> links;
};

base::Result<Entries> ListEntries(std::string_view root, bool recursive) {
  auto abs_root = AbsPath(root);
  if (!abs_root.ok()) return Error::Wrap(abs_root.error(), "resolve file root " + Quote(root));
  Entries out{*abs_root, {}, {}};
  struct stat st {};
  if (stat(abs_root->c_str(), &st) != 0) {
    // errno is saved at once, before later calls can change it.
    int err = errno;
    if (err == ENOENT) return out;
    return Error::Wrap(base::PathError("stat", *abs_root, err),
                       "stat file root " + Quote(*abs_root));
  }
  if (!S_ISDIR(st.st_mode)) {
    return Error::New("file root " + Quote(*abs_root) + " is not a directory");
  }
  if (Error e = Walk(*abs_root, "", recursive, out.files, out.links)) return e;
  // A name on disk may hold a backslash or invalid UTF-8, which CleanRelativePath refuses. One
  // such name fails the whole listing, even if a filter would have dropped it afterwards, because
  // filters run later in Select.
  for (const auto* list : {&out.files, &out.links}) {
    for (const auto& p : *list) {
      auto clean = CleanRelativePath(p);
      if (!clean.ok()) return clean.error();
    }
  }
  return out;
}

// The files and the allowed links of `entries` that `keep` accepts, sorted; links are checked
// (and reported) only once they are wanted.
template <typename Keep>
std::vector<std::string> Select(Entries& entries, const LinkPolicy* links, Keep keep) {
  // Accepted paths are moved out of `entries`, so the same entries cannot be selected from twice.
  std::vector<std::string> out;
  for (auto& p : entries.files) {
    if (keep(p)) out.push_back(std::move(p));
  }
  for (auto& p : entries.links) {
    if (keep(p) && LinkAllowed(entries.root + "/" + p, links)) out.push_back(std::move(p));
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool IsCleanRelative(std::string_view p) {
  if (p.empty() || p == "." || p.front() == '/' || p.back() == '/') return false;
  if (!base::IsValidUtf8(p)) return false;
  size_t start = 0;
  while (true) {
    size_t slash = p.find('/', start);
    std::string_view elem =
        p.substr(start, slash == std::string_view::npos ? p.npos : slash - start);
    // For "a/../b" the elements are "a" and then "..", which is refused here. An empty element, as
    // in "a//b", shows up as two slashes in a row.
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

base::Result<std::string> AbsPath(std::string_view path) {
  if (base::IsAbsPath(path)) return base::CleanPath(path);
  // Read once: the program never changes its working directory (children it starts change
  // theirs after the fork), and a build resolves paths thousands of times.
  static const std::string* const kWorkingDir = []() -> const std::string* {
    // If getcwd fails here, the null result is kept for the life of the process, and each later
    // call asks again below to return a current error.
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) == nullptr ? nullptr : new std::string(buf);
  }();
  if (kWorkingDir != nullptr) return base::JoinPath(*kWorkingDir, path);
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return Errno(errno);
  return base::JoinPath(std::string_view(buf), path);
}

base::Result<std::string> CleanRelativePath(std::string_view path) {
  // Tested ahead of the general check so that a path such as "a\b" gets an error naming the actual
  // problem.
  if (path.find('\\') != std::string_view::npos) {
    return Error::New("file path " + Quote(path) + " must use slash separators");
  }
  if (!IsCleanRelative(path)) {
    return Error::New("file path " + Quote(path) + " is not a valid relative path");
  }
  return std::string(path);
}

Error ValidateRelativePath(std::string_view field, std::string_view path) {
  // Empty stands for a setting that was not given, so it passes here although CleanRelativePath
  // refuses it.
  if (path.empty()) return Error();
  auto r = CleanRelativePath(path);
  if (!r.ok()) return Error::Wrap(r.error(), field);
  return Error();
}

base::Result<std::string> LocalPath(std::string_view root, std::string_view path) {
  auto clean = CleanRelativePath(path);
  if (!clean.ok()) return clean.error();
  // A NUL byte is valid UTF-8 and so passes CleanRelativePath, but system calls taking a C string
  // would end the path at it and open a different file.
  if (path.find('\0') != std::string_view::npos) {
    return Error::New("localize file path " + Quote(path) + ": invalid path");
  }
  auto abs_root = AbsPath(root);
  if (!abs_root.ok()) {
    return Error::Wrap(abs_root.error(), "resolve file root " + Quote(root));
  }
  return base::JoinPath(std::string_view(*abs_root), path);
}

base::Result<std::vector<std::string>> LocalPaths(std::string_view root,
                                                  const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    auto l = LocalPath(root, p);
    // The first bad path ends the call with its error; no partial list is returned.
    if (!l.ok()) return l.error();
    out.push_back(std::move(*l));
  }
  return out;
}

base::Result<std::string> RelativePath(std::string_view root, std::string_view file) {
  auto abs_root = AbsPath(root);
  if (!abs_root.ok()) return Error::Wrap(abs_root.error(), "resolve file root " + Quote(root));
  auto abs_file = AbsPath(file);
  if (!abs_file.ok()) return Error::Wrap(abs_file.error(), "resolve file path " + Quote(file));
  auto rel = base::RelPath(*abs_root, *abs_file);
  if (!rel.ok()) {
    return Error::Wrap(
        rel.error(), "resolve file path " + Quote(*abs_file) + " relative to " + Quote(*abs_root));
  }
  const std::string& r = *rel;
  // With root "/site", the file "/site2/a" gives "../site2/a" and is refused, as is the root
  // itself, which gives ".". Testing for "../" and not just ".." lets a file named "..notes"
  // inside the root through.
  if (r == "." || r == ".." || r.rfind("../", 0) == 0 || base::IsAbsPath(r)) {
    return Error::New("file path " + Quote(*abs_file) + " escapes root " + Quote(*abs_root));
  }
  std::string slashed = r;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return CleanRelativePath(slashed);
}

base::Result<std::vector<std::string>> List(std::string_view root, bool recursive,
                                            const LinkPolicy* links) {
  auto entries = ListEntries(root, recursive);
  if (!entries.ok()) return entries.error();
  return Select(*entries, links, [](const std::string&) { return true; });
}

namespace {

base::Result<std::shared_ptr<const RE2>> CompiledPattern(std::string_view pattern,
                                                         std::string_view what) {
  // `what` only names the pattern's role in the error message. The returned shared pointer keeps
  // the expression alive for as long as the caller holds it.
  auto re = CompiledRegexp(std::string(pattern));
  if (!re.ok()) {
    return Error::New("compile " + std::string(what) + " pattern " + Quote(pattern) + ": " +
                      re.error().message());
  }
  return *re;
}

}  // namespace

base::Result<std::vector<std::string>> ListByPattern(std::string_view root, bool recursive,
                                                     std::string_view include,
                                                     std::string_view exclude,
                                                     const LinkPolicy* links) {
  // A null pointer means that no such filter was given. Both patterns are compiled before the
  // walk, so a bad one is reported without reading the disk.
  std::shared_ptr<const RE2> inc, exc;
  if (!include.empty()) {
    auto re = CompiledPattern(include, "include");
    if (!re.ok()) return re.error();
    inc = *re;
  }
  if (!exclude.empty()) {
    auto re = CompiledPattern(exclude, "exclude");
    if (!re.ok()) return re.error();
    exc = *re;
  }
  auto entries = ListEntries(root, recursive);
  if (!entries.ok()) return entries.error();
  return Select(*entries, links, [&](const std::string& p) {
    // PartialMatch is unanchored and sees the whole relative path: "draft" also matches
    // "drafts/a.md". A pattern meant for the full path needs ^ and $. Exclude wins where both
    // match.
    return (!inc || RE2::PartialMatch(p, *inc)) && (!exc || !RE2::PartialMatch(p, *exc));
  });
}

base::Result<SiblingListing> ListWithSiblings(std::string_view root, std::string_view include,
                                              std::string_view exclude, const LinkPolicy* links) {
  auto inc = CompiledPattern(include, "include");
  if (!inc.ok()) return inc.error();
  auto exc = CompiledPattern(exclude, "exclude");
  if (!exc.ok()) return exc.error();
  auto entries = ListEntries(root, true);
  if (!entries.ok()) return entries.error();
  const auto dir_of = [](const std::string& p) {
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string() : p.substr(0, slash);
  };
  // The view points into `p`, so it must not outlive that string; the callers here use it or copy
  // it at once.
  const auto name_of = [](const std::string& p) {
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string_view(p) : std::string_view(p).substr(slash + 1);
  };
  Entries matched{entries->root, {}, {}};
  Entries others{entries->root, {}, {}};
  const auto split = [&](std::vector<std::string>& from, std::vector<std::string>& in,
                         std::vector<std::string>& out) {
    // Each path goes to exactly one side, so the two Select calls below never check or report the
    // same link twice.
    for (std::string& p : from) (RE2::PartialMatch(p, **inc) ? in : out).push_back(std::move(p));
  };
  split(entries->files, matched.files, others.files);
  split(entries->links, matched.links, others.links);
  SiblingListing out;
  out.matched = Select(matched, links, [](const std::string&) { return true; });
  // Every directory with a match gets a key, even if it ends up with no siblings. This has to come
  // before the next Select, whose filter looks the keys up. With include "\.md$", the files
  // "a/x.md", "a/y.png" and "b/z.png" give the key "a" with the sibling "y.png"; "b/z.png" is
  // dropped because "b" has no key.
  for (const std::string& p : out.matched) out.siblings.try_emplace(dir_of(p));
  std::vector<std::string> kept = Select(others, links, [&](const std::string& p) {
    auto it = out.siblings.find(dir_of(p));
    return it != out.siblings.end() && !RE2::PartialMatch(name_of(p), **exc);
  });
  // Sorted paths of one directory give its names sorted.
  for (const std::string& p : kept) out.siblings[dir_of(p)].emplace_back(name_of(p));
  return out;
}

std::string ResourceDirectoryName(std::string_view directory, std::string_view fallback) {
  return std::string(directory.empty() ? fallback : directory);
}

}  // namespace quolm::files
