/*
 * Drives a whole run from a theme configuration path to a merged report. The source theme is
 * loaded and scanned first, then optionally copied and loaded again from the copy, and from there
 * on paths are resolved against the root of whichever theme is being migrated. Each rule then gets
 * a new Job for each file, so a later rule sees on disk what an earlier one wrote. Job reports are
 * folded into one Status, while problems with a single file are recorded there without ending the
 * run.
 */
#include "templates/migrate/migration.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <set>

#include "base/controls.h"
#include "base/path.h"
#include "base/text.h"
#include "files/files.h"
#include "templates/migrate/job.h"
#include "templates/migrate/rules/rules.h"
#include "templates/theme/listing.h"

namespace quolm::templates::migrate {

using base::Quote;

namespace {

// Every error names the step and the path, since the same function loads both the source theme and
// its copy. The absolute path becomes the theme's uri, from which PrepareOutput later derives the
// configuration's place in the copy.
base::Result<theme::Theme> LoadTheme(const std::string& path) {
  if (path.empty()) return Error::New("theme configuration path is required");
  auto abs = files::AbsPath(path);
  if (!abs.ok()) {
    return Error::Wrap(abs.error(), "resolve theme configuration " + Quote(path));
  }
  struct stat st {};
  if (::stat(abs->c_str(), &st) != 0) {
    return Error::Wrap(base::PathError("stat", *abs, errno),
                       "stat theme configuration " + Quote(*abs));
  }
  if (!S_ISREG(st.st_mode)) {
    return Error::New("theme configuration " + Quote(*abs) + " is not a regular file");
  }
  base::Url uri;
  uri.path = *abs;
  theme::Theme theme(uri);
  // A stream without a buffer drops everything written to it, so what the parser prints stays out
  // of the run's output.
  std::ostream discard(nullptr);
  if (Error err = theme.Parse(&discard)) {
    return Error::Wrap(err, "parse theme configuration " + Quote(*abs));
  }
  if (Error err = theme.Validate()) {
    return Error::Wrap(err, "validate theme configuration " + Quote(*abs));
  }
  return theme;
}

// True when `inner` is `outer` or lies below it (both absolute and clean).
bool Within(const std::string& outer, const std::string& inner) {
  // For outer "/a/b", inner "/a/b/c" gives "c" and is within, while "/a/x" gives "../x" and is
  // not. Testing for "../" rather than ".." keeps a directory named "..x" inside.
  auto rel = base::RelPath(outer, inner);
  if (!rel.ok()) return false;
  return *rel == "." || (*rel != ".." && rel->rfind("../", 0) != 0 && !base::IsAbsPath(*rel));
}

// The output directory must be absent or an empty directory, never a link.
Error CheckOutputDir(const std::string& dir) {
  // lstat looks at the link itself; stat would follow it and the symlink check below could never
  // match.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    // An absent directory is fine, as PrepareOutput creates it after this check.
    if (errno == ENOENT) return Error();
    return Error::Wrap(base::PathError("lstat", dir, errno), "stat output directory " + Quote(dir));
  }
  if (S_ISLNK(st.st_mode)) return Error::New("output directory " + Quote(dir) + " is a symlink");
  if (!S_ISDIR(st.st_mode)) return Error::New("output path " + Quote(dir) + " is not a directory");
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    return Error::Wrap(base::PathError("open", dir, errno), "read output directory " + Quote(dir));
  }
  bool empty = true;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // Every directory lists "." and "..", so only other names make it count as filled.
    if (name != "." && name != "..") empty = false;
  }
  ::closedir(d);
  if (!empty) return Error::New("output directory " + Quote(dir) + " is not empty");
  return Error();
}

// Copies a regular file to a new file with the same permission bits.
Error CopyNew(const std::string& src, const std::string& dst) {
  // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer. The type check then
  // runs on the open descriptor, so it concerns the very file that is read.
  int in = ::open(src.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return base::PathError("open", src, errno);
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return Error::New("source " + Quote(src) + " is not a regular file");
  }
  Error err = base::MkdirAll(base::DirPath(dst));
  // O_EXCL makes the open fail if anything already has this name, a link included. The file starts
  // as 0600 and gets the source's bits through fchmod, which the umask does not affect.
  int out = err ? -1 : ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (!err && out < 0) err = base::PathError("open", dst, errno);
  if (!err && ::fchmod(out, st.st_mode & 07777) != 0) err = base::PathError("chmod", dst, errno);
  char buf[1 << 16];
  // From here on `err` steers the control flow: an earlier failure skips the loop but still
  // reaches the closes, so neither descriptor leaks.
  while (!err) {
    ssize_t n = ::read(in, buf, sizeof buf);
    // A read interrupted by a signal is repeated and is not taken for an error or the end of the
    // file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = base::PathError("read", src, errno);
    if (n <= 0) break;
    for (ssize_t off = 0; off < n && !err;) {
      // write may take less than it was given. With 65536 bytes read and 4096 written, the next
      // call sends the remaining 61440 from offset 4096.
      ssize_t w = ::write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno != EINTR) err = base::PathError("write", dst, errno);
      if (w > 0) off += w;
    }
  }
  ::close(in);
  // A copy error takes precedence over a close error.
  if (out >= 0 && ::close(out) != 0 && !err) err = base::PathError("close", dst, errno);
  return err;
}

// Links are kept only when they resolve inside the theme's real directory, as in a package:
// a migration must never copy or rewrite a file elsewhere on the machine. Links left out are
// reported to `log` when given.
files::LinkPolicy ThemeLinks(const theme::Theme& theme, std::ostream* log) {
  // The root is resolved as well, because a theme reached through a link would otherwise not match
  // the resolved targets of its own links. If that fails, real_roots stays empty.
  files::LinkPolicy links;
  char real_root[PATH_MAX];
  if (::realpath(theme.RootDir().empty() ? "." : theme.RootDir().c_str(), real_root) != nullptr) {
    links.real_roots.emplace_back(real_root);
  }
  if (log != nullptr) {
    auto root = files::AbsPath(theme.RootDir());
    // The callback keeps the raw `log` pointer, so the stream must outlive the returned policy.
    // The link is shown relative to the theme root where that can be worked out, otherwise as
    // given, and control characters in its name are escaped before printing.
    links.skipped = [log, root](const std::string& link) {
      std::string shown = link;
      if (auto rel = root.ok() ? base::RelPath(*root, link) : root; rel.ok()) {
        shown = base::ToSlash(*rel);
      }
      *log << "warning: " << base::EscapeControls(shown)
           << ": symbolic link leads outside the theme: skipped\n";
    };
  }
  return links;
}

// Keeps each file's relative path. It stops at the first error, and the files copied up to then
// stay in `out`.
Error CopyTheme(const theme::Theme& theme, const std::string& root, const std::string& out,
                std::ostream& log) {
  const files::LinkPolicy links = ThemeLinks(theme, &log);
  auto paths = theme.FilePaths(&links);
  if (!paths.ok()) return Error::Wrap(paths.error(), "list theme files");
  for (const std::string& rel : *paths) {
    auto src = files::LocalPath(root, rel);
    if (!src.ok()) return Error::Wrap(src.error(), "resolve source theme file " + Quote(rel));
    auto dst = files::LocalPath(out, rel);
    if (!dst.ok()) return Error::Wrap(dst.error(), "resolve output theme file " + Quote(rel));
    if (Error err = CopyNew(*src, *dst)) return Error::Wrap(err, "copy theme file " + Quote(rel));
  }
  return Error();
}

// The theme to migrate: the loaded one, or its copy in the output directory.
base::Result<theme::Theme> PrepareOutput(theme::Theme theme, const std::string& output_dir,
                                         std::ostream& log) {
  // Without an output directory the loaded theme is returned as it is and the migration works in
  // place.
  if (output_dir.empty()) return theme;
  auto out = files::AbsPath(output_dir);
  if (!out.ok()) return Error::Wrap(out.error(), "resolve output directory " + Quote(output_dir));
  std::string dir = base::CleanPath(*out);
  auto abs_root = files::AbsPath(theme.RootDir());
  if (!abs_root.ok()) return abs_root.error();
  std::string root = base::CleanPath(*abs_root);
  // Both directions are refused: with the theme in "/t", neither "/t/out" nor "/" can be the
  // output directory. Otherwise the copy would become part of the theme or the theme part of the
  // copy.
  if (Within(root, dir) || Within(dir, root)) {
    return Error::New("output directory " + Quote(dir) + " must be disjoint from theme root " +
                      Quote(root));
  }
  // Must run before MkdirAll and the copy, which would make the directory exist and fill it.
  if (Error err = CheckOutputDir(dir)) return err;
  if (Error err = base::MkdirAll(dir)) {
    return Error::Wrap(err, "create output directory " + Quote(dir));
  }
  if (Error err = CopyTheme(theme, root, dir, log)) return err;
  // The configuration keeps its place relative to the root: "/t/conf/x" under root "/t" is loaded
  // from "conf/x" in the output directory. Loading it from there makes the returned theme's root
  // the copy, so jobs do not write to the source.
  auto rel = files::RelativePath(root, theme.uri()->path);
  if (!rel.ok()) return Error::Wrap(rel.error(), "resolve theme configuration");
  auto config = files::LocalPath(dir, *rel);
  if (!config.ok()) return Error::Wrap(config.error(), "resolve output theme configuration");
  auto copy = LoadTheme(*config);
  if (!copy.ok()) return Error::Wrap(copy.error(), "load output theme");
  return copy;
}

// Demands a slash right after the prefix: "layouts/a.html" is under "layouts", but
// "layouts2/a.html" and "layouts" itself are not.
bool Under(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

}  // namespace

namespace {

// Why the template at `path` could not be used.
std::string Unusable(const std::string& path, const std::vector<std::string>& real_roots) {
  char real[PATH_MAX];
  struct stat st {};
  // stat follows links, so a dangling link ends here with the system's error. The checks run from
  // the most basic cause onwards, and the last return covers whatever none of them explains.
  if (::stat(path.c_str(), &st) != 0) {
    return Error::Wrap(base::PathError("stat", path, errno), "read file").message();
  }
  if (!S_ISREG(st.st_mode)) return "read file: " + path + " is not a regular file";
  if (::realpath(path.c_str(), real) != nullptr && !real_roots.empty() &&
      !theme::IsWithin(real_roots.front(), real)) {
    return "symbolic link leads outside the theme: skipped";
  }
  return "read file: " + path + " could not be listed";
}

}  // namespace

// Works in two passes: the theme's own listing gives the usable templates, then a plain listing of
// the three template directories shows what the first one left out. The second pass runs only when
// `unusable` is given.
base::Result<std::pair<std::vector<File>, std::vector<File>>> DiscoverFiles(
    const theme::Theme& theme, std::vector<Result>* unusable) {
  const files::LinkPolicy links = ThemeLinks(theme, nullptr);
  auto paths = theme.FilePaths(&links);
  if (!paths.ok()) return Error::Wrap(paths.error(), "list theme files");
  // The directory names and the listed paths go through the same cleaning, because Under compares
  // them as plain text.
  const std::string layouts = base::CleanPath(theme.LayoutsDirName());
  const std::string blocks = base::CleanPath(theme.BlocksDirName());
  const std::string fragments = base::CleanPath(theme.FragmentsDirName());
  std::vector<File> layout_files, fragment_files;
  std::set<std::string, std::less<>> found;
  for (const std::string& p : *paths) {
    std::string path = base::CleanPath(p);
    std::replace(path.begin(), path.end(), '\\', '/');
    if (base::ExtPath(path) != ".html") continue;
    // Layouts are tested first, so a file under both a layout and a fragment directory is treated
    // as a layout and appears once.
    if (Under(path, layouts)) {
      layout_files.push_back(File{path, FileKind::kLayout});
    } else if (Under(path, blocks) || Under(path, fragments)) {
      fragment_files.push_back(File{path, FileKind::kFragment});
    }
    // Holds every listed .html path, wherever it lies. The insert moves `path` away, so it has to
    // come after the other uses.
    found.insert(std::move(path));
  }
  // Sorting fixes the order in which files are processed, prompted for and reported, whatever
  // order the listing had.
  auto by_path = [](const File& a, const File& b) { return a.path < b.path; };
  std::sort(layout_files.begin(), layout_files.end(), by_path);
  std::sort(fragment_files.begin(), fragment_files.end(), by_path);
  if (unusable == nullptr)
    return std::make_pair(std::move(layout_files), std::move(fragment_files));

  // Templates the listing left out (links leading outside, dangling links, special files)
  // are failures of the run, not silently complete.
  std::set<std::string, std::less<>> reported;
  for (const std::string& dir : {layouts, blocks, fragments}) {
    auto entries = theme::ListNonDirectories(
        base::FromSlash(base::JoinPath(theme.RootDir(), dir)),
        [](std::string_view name) { return base::ExtPath(name) == ".html"; });
    if (!entries.ok()) return Error::Wrap(entries.error(), "list theme files");
    for (const std::string& e : *entries) {
      std::string path = dir + "/" + e;
      // Configured directories may coincide or nest. If blocks and fragments name the same
      // directory, an entry turns up twice, and `reported` lets it through once.
      if (found.count(path) > 0 || !reported.insert(path).second) continue;
      std::string full = base::FromSlash(base::JoinPath(theme.RootDir(), path));
      unusable->push_back(
          Result{std::string(kFailed), path, "", "", Unusable(full, links.real_roots)});
    }
  }
  return std::make_pair(std::move(layout_files), std::move(fragment_files));
}

// Errors return the status gathered so far. Files written by earlier jobs stay written, as nothing
// here rolls them back.
std::pair<Status, Error> Migration::Run() {
  std::istream& in = input ? *input : std::cin;
  std::ostream& out = output ? *output : std::cout;
  std::vector<std::shared_ptr<const Rule>> active = rules.empty() ? rules::DefaultRules() : rules;
  Status status;
  std::set<std::string> changed;

  auto loaded = LoadTheme(theme_path);
  if (!loaded.ok()) return {status, loaded.error()};
  // The source's templates decide what cannot be migrated, also when a copy is migrated
  // (which holds only what could be copied).
  std::vector<Result> unusable;
  auto discovered = DiscoverFiles(*loaded, &unusable);
  if (!discovered.ok()) return {status, discovered.error()};
  // Moves the loaded theme away, so the discovery above has to come first and `loaded` must not be
  // used afterwards.
  auto theme = PrepareOutput(std::move(*loaded), output_dir, out);
  if (!theme.ok()) return {status, theme.error()};
  // The copy may hold fewer files than the source, so it is listed again. Its gaps are not
  // collected, since the source's are already in `unusable`.
  if (!output_dir.empty()) discovered = DiscoverFiles(*theme);
  if (!discovered.ok()) return {status, discovered.error()};
  for (Result& r : unusable) status.Add(std::move(r));
  std::vector<File> files = discovered->first;
  // Layouts come before fragments for each rule.
  files.insert(files.end(), discovered->second.begin(), discovered->second.end());
  status.counters.files_scanned = static_cast<int64_t>(files.size());
  const std::string root = theme->RootDir();

  for (const auto& rule : active) {
    // Checked as each rule's turn comes, so an invalid rule ends the run after the rules before it
    // have done their work.
    if (Error err = ValidateRule(rule.get())) return {status, err};
    for (const File& file : files) {
      auto job = Job::New(root, file, *rule);
      // A file that cannot be opened or parsed is recorded and skipped. Since each rule tries it
      // afresh, it can be reported once per rule.
      if (!job.ok()) {
        status.Add(Result{std::string(kFailed), file.path, "", "", job.error().message()});
        continue;
      }
      if (*job == nullptr) continue;
      // The report of the job that stopped is not merged, as its file was not written.
      if (Error err = (*job)->Run(JobOptions{interactive, &in, &out})) {
        if (err.Is(ErrInterrupted())) status.interrupted = true;
        return {status, err};
      }
      const Status& report = (*job)->report();
      // Results are appended and counters summed field by field, so a counter newly kept by jobs
      // needs its own line here. files_scanned and files_changed belong to the run and are set
      // outside the sums.
      for (const Result& r : report.results) status.results.push_back(r);
      Counters& c = status.counters;
      const Counters& j = report.counters;
      c.migrated += j.migrated;
      c.warned += j.warned;
      c.declined += j.declined;
      c.unresolved += j.unresolved;
      c.failed += j.failed;
      c.optional_found += j.optional_found;
      c.optional_removed += j.optional_removed;
      c.optional_retained += j.optional_retained;
      // The set makes a file changed by several rules count once.
      if ((*job)->modified() && changed.insert(file.path).second) ++c.files_changed;
    }
  }
  return {status, Error()};
}

}  // namespace quolm::templates::migrate
