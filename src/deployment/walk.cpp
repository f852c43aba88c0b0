/*
 * Collects the files below a deployment root and judges each against compiled patterns.
 * WalkDeploymentRoot makes the root absolute, reads the ignore entries once, then hands both to a
 * recursive Walker, whose first error ends the whole walk. The ignore entries prune during the
 * walk, so an ignored directory is not opened. CompiledFilter stands apart from the walk: Compile
 * turns the rules into RE2 objects, and Includes tests one file at a time.
 */
#include "deployment/walk.h"

#include <dirent.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/path.h"
#include "base/space.h"
#include "base/text.h"
#include "deployment/errors.h"

namespace quolm::deployment {

using base::Error;
using base::Result;

std::vector<std::string> ParseDeploymentIgnore(std::string_view text) {
  std::vector<std::string> entries;
  size_t start = 0;
  // With "<=" an unterminated last line still gets its pass: end becomes text.size(), and start
  // then moves one past it and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = base::TrimSpace(text.substr(start, end - start));
    while (!line.empty() && line.front() == '/') line.remove_prefix(1);
    std::string entry(line);
    std::replace(entry.begin(), entry.end(), '\\', '/');
    if (!entry.empty()) entries.push_back(std::move(entry));
    start = end + 1;
  }
  return entries;
}

bool MatchesDeploymentIgnore(const std::vector<std::string>& entries, std::string_view rel) {
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  if (rel == ".deploymentignore") return true;
  // Whole path segments only: the build lists its own artifacts here by name, and a log file
  // called "b" must not take the directory "blog" out of a deployment that replaces the site.
  for (const std::string& entry : entries) {
    if (!rel.starts_with(entry)) continue;
    // After starts_with, rel is at least as long as the entry, and the size test comes first, so
    // rel[entry.size()] stays in range. Entries must not be empty, since back() needs a character;
    // ParseDeploymentIgnore drops such lines.
    if (rel.size() == entry.size() || entry.back() == '/' || rel[entry.size()] == '/') return true;
  }
  return false;
}

bool MatchesDeploymentIgnoreDir(const std::vector<std::string>& entries, std::string_view rel) {
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
  if (rel.empty()) return false;
  // The added "/" lets an entry such as "logs/" match the directory "logs", whose bare path is
  // shorter than the entry.
  return MatchesDeploymentIgnore(entries, std::string(rel) + "/");
}

namespace {

Result<std::vector<std::string>> ReadIgnoreEntries(const std::string& root) {
  auto text = base::ReadFile(base::JoinPath(root, ".deploymentignore"));
  if (!text.ok()) {
    // A missing ignore file means that nothing is listed; other read errors end the walk.
    if (text.error().Is(base::ErrNotExist())) return std::vector<std::string>{};
    return text.error();
  }
  return ParseDeploymentIgnore(*text);
}

Result<std::vector<std::string>> ReadDirNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return base::PathError("open", dir, errno);
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  // Saved before closedir, which may overwrite errno.
  int err = errno;
  ::closedir(d);
  if (err != 0) return base::PathError("readdirent", dir, err);
  // Sorted names make the visiting order, and so which error comes first, independent of the file
  // system's order.
  std::sort(names.begin(), names.end());
  return names;
}

struct Walker {
  std::string root;
  std::vector<std::string> ignore;
  std::vector<File> files;

  // Visits `path` (its relative path `rel`, empty for the root).
  Error Visit(const std::string& path, const std::string& rel) {
    struct stat st;
    // lstat reports a link itself instead of its target. The link test precedes the ignore tests,
    // so even a link listed in the ignore file ends the walk.
    if (::lstat(path.c_str(), &st) != 0) return base::PathError("lstat", path, errno);
    if (S_ISLNK(st.st_mode)) return WithDetail(ErrSymlink(), path);
    bool is_dir = S_ISDIR(st.st_mode);
    if (!rel.empty()) {
      // Only the first segment counts: ".deployment" at the root is left out, "docs/.deployment"
      // is not.
      std::string_view first = std::string_view(rel).substr(0, rel.find('/'));
      if (first == ".deployment" || MatchesDeploymentIgnore(ignore, rel)) return Error();
      // Entries ending in "/" take effect here, for directories alone: "logs/" prunes a directory
      // "logs" but keeps a regular file of that name.
      if (is_dir && MatchesDeploymentIgnoreDir(ignore, rel)) return Error();
    }
    if (S_ISREG(st.st_mode)) {
      auto file = File::Make(root, path);
      if (!file.ok()) return file.error();
      files.push_back(std::move(*file));
      return Error();
    }
    // Sockets, pipes and devices are passed over without an error.
    if (!is_dir) return Error();
    auto names = ReadDirNames(path);
    if (!names.ok()) return names.error();
    for (const std::string& name : *names) {
      std::string child_rel = rel.empty() ? name : rel + "/" + name;
      if (Error err = Visit(path + "/" + name, child_rel)) return err;
    }
    return Error();
  }
};

}  // namespace

Result<std::vector<File>> WalkDeploymentRoot(const std::string& root) {
  std::string abs = root;
  if (!base::IsAbsPath(abs)) {
    char cwd[4096];
    // An empty root is refused before getcwd runs, so it does not come to mean the current
    // directory.
    if (root.empty() || ::getcwd(cwd, sizeof cwd) == nullptr)
      return WithDetail(ErrInvalidRoot(), root);
    abs = base::JoinPath(cwd, root);
  }
  abs = base::CleanPath(abs);
  Walker walker;
  walker.root = abs;
  auto ignore = ReadIgnoreEntries(abs);
  if (!ignore.ok()) return ignore.error();
  walker.ignore = std::move(*ignore);
  if (Error err = walker.Visit(abs, "")) return err;
  // The visiting order is not yet path order: directory "a" is visited before "a.txt", giving
  // "a/x" first, but "." sorts before "/", so "a.txt" belongs before "a/x".
  std::sort(walker.files.begin(), walker.files.end(),
            [](const File& a, const File& b) { return a.RelPath() < b.RelPath(); });
  // A member is not moved implicitly on return; without std::move the list would be copied.
  return std::move(walker.files);
}

Result<CompiledFilter> CompiledFilter::Compile(const FilterRules& include,
                                               const FilterRules& exclude) {
  CompiledFilter filter;
  auto compile = [](const std::vector<std::string>& patterns, Patterns& out) -> Error {
    RE2::Options options;
    // The caller gets the reason in the returned error, so RE2 need not log it as well.
    options.set_log_errors(false);
    for (const std::string& pattern : patterns) {
      auto re = std::make_shared<const RE2>(pattern, options);
      if (!re->ok()) {
        return Error::New("pattern " + base::Quote(pattern) + ": " + re->error());
      }
      out.push_back(std::move(re));
    }
    return Error();
  };
  if (Error err = compile(include.paths, filter.include_paths_)) return err;
  if (Error err = compile(include.types, filter.include_types_)) return err;
  if (Error err = compile(exclude.paths, filter.exclude_paths_)) return err;
  if (Error err = compile(exclude.types, filter.exclude_types_)) return err;
  return filter;
}

// A file passes when it matches at least one pattern of each non-empty include list and none of
// the exclude lists. With include path "^docs/" and exclude type "^image/", "docs/a.png" of type
// "image/png" passes the include tests and is then turned down by its type.
Result<bool> CompiledFilter::Includes(const File& file) const {
  auto any = [](const Patterns& patterns, const std::string& text) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const auto& re) { return RE2::PartialMatch(text, *re); });
  };
  std::string mimetype;
  // The type is looked up only when some rule needs it, so path rules alone cannot fail here. With
  // type rules, a failed lookup is an error even for a file the path rules would leave out.
  if (NeedsMimetype()) {
    auto type = file.Mimetype();
    if (!type.ok()) return Error::Wrap(type.error(), "mimetype " + base::Quote(file.RelPath()));
    mimetype = *type;
  }
  const std::string& rel = file.RelPath();
  if (!include_paths_.empty() && !any(include_paths_, rel)) return false;
  if (!include_types_.empty() && !any(include_types_, mimetype)) return false;
  if (any(exclude_paths_, rel)) return false;
  if (any(exclude_types_, mimetype)) return false;
  return true;
}

}  // namespace quolm::deployment
