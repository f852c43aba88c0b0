/*
 * Turns a directory of data files into one nested template map whose keys come from the relative
 * paths of the files. LoadStaticData first has ScanNamespaceTree check the names in the whole
 * tree, then reads the listed files one by one and hangs each parsed value in the result with
 * SetNested. The site's data and the theme's data go through the same loader and differ only in
 * the directory they pass. The first error ends the load, so a caller gets either the complete map
 * or an error and never a partial map.
 */
#include "site/context.h"

#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>

#include "base/path.h"
#include "base/text.h"
#include "data/template_data.h"
#include "datafiles/datafiles.h"
#include "files/files.h"
#include "scripting/data_plugin.h"
#include "site/checks.h"
#include "site/log.h"
#include "templates/directives/budget.h"
#include "templates/directives/directive.h"
#include "templates/directives/document.h"
#include "templates/theme/builtins.h"

namespace quolm::site {

using base::Error;
using base::Quote;
using data::TemplateData;
using data::Value;

namespace {

// Compiled on first use and deliberately never freed, so the reference stays valid until the
// process ends, even while other static objects are being destroyed.
const RE2& SegmentPattern() {
  static const RE2* re = [] {
    RE2::Options options;
    options.set_log_errors(false);
    return new RE2(std::string(kNamespaceSegmentPattern), options);
  }();
  return *re;
}

// Empty pieces are kept: "a//b" gives "a", "" and "b". CheckSegments then refuses the empty one,
// because the pattern needs at least one character.
std::vector<std::string> SplitSlash(std::string_view rel) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t slash = rel.find('/', start);
    out.emplace_back(rel.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

base::Result<std::vector<std::string>> CheckSegments(std::vector<std::string> segments) {
  for (const auto& s : segments) {
    if (!RE2::FullMatch(s, SegmentPattern())) {
      return Error::New("invalid namespace segment " + Quote(s) + " (must match " +
                        std::string(kNamespaceSegmentPattern) + ")");
    }
  }
  return segments;
}

// The cast to unsigned char matters because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// Decides which files claim a namespace in the scan. It also accepts ".js", which the listing
// pattern in LoadStaticData leaves out, so a script reserves its name there without being read as
// static data.
bool IsDataExtension(std::string_view ext) {
  std::string e = Lower(ext);
  return e == ".yaml" || e == ".yml" || e == ".json" || e == ".opml" || e == ".csv" || e == ".js";
}

// The joined key is unambiguous for checked segments, since the pattern allows no dot inside a
// segment: "a.b" can only come from "a" and "b".
std::string Joined(const std::vector<std::string>& segments) {
  std::string out;
  for (const auto& s : segments) {
    if (!out.empty()) out += '.';
    out += s;
  }
  return out;
}

}  // namespace

// A missing directory is a normal case and gives nullopt, whereas a path that exists but is no
// directory is an error. stat follows symbolic links, so a link to a directory is accepted as a
// root.
base::Result<std::optional<std::string>> DataRoot(const std::string& dir) {
  auto abs = files::AbsPath(dir);
  if (!abs.ok()) {
    return Error::Wrapped("resolve data root " + Quote(dir) + ": " + abs.error().message(),
                          abs.error());
  }
  struct stat st {};
  if (::stat(abs->c_str(), &st) != 0) {
    // ENOTDIR means that a parent in the path is a file, so the directory cannot exist either and
    // counts as absent.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    Error err = base::PathError("stat", *abs, errno);
    return Error::Wrapped("stat data root " + Quote(*abs) + ": " + err.message(), err);
  }
  if (!S_ISDIR(st.st_mode)) {
    return Error::New("data root " + Quote(*abs) + " is not a directory");
  }
  return std::optional<std::string>(*abs);
}

// Drops the extension before splitting, so "blog/posts.json" yields "blog" and "posts".
// Directories use the sibling function, which keeps the whole name; a dot in a directory name
// therefore fails the check.
base::Result<std::vector<std::string>> NamespaceSegmentsFromRelPath(std::string_view rel) {
  if (rel.empty()) return Error::New("empty path");
  std::string without(rel);
  std::string_view ext = datafiles::Extension(without);
  without.resize(without.size() - ext.size());
  return CheckSegments(SplitSlash(without));
}

base::Result<std::vector<std::string>> NamespaceSegmentsFromDirRelPath(std::string_view rel) {
  if (rel.empty()) return Error::New("empty path");
  return CheckSegments(SplitSlash(rel));
}

// Directories and data files share one set of names, so a directory "a" beside "a.json" is refused
// just as "a.yaml" beside "a.json" is. A missing root has nothing to check and succeeds.
Error ScanNamespaceTree(const std::string& dir) {
  auto root = DataRoot(dir);
  if (!root.ok()) return root.error();
  if (!*root) return Error();
  std::map<std::string, std::string> claimed;
  std::error_code ec;
  // Lexical order, directories before descending, as a sorted recursive walk.
  std::vector<std::pair<std::string, bool>> entries;
  for (auto it = std::filesystem::recursive_directory_iterator(**root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    auto rel = base::RelPath(**root, it->path().string());
    if (!rel.ok()) continue;
    entries.emplace_back(base::ToSlash(*rel), it->is_directory(ec));
  }
  // An error ends the loop above just as reaching the end does, so it has to be tested here before
  // the collected entries can be taken as complete.
  if (ec) return base::PathError("walk", **root, ec.value());
  // Element by element, so a directory's contents come before its later siblings ("a/x"
  // before "a.json"), as a walk visits them; plain byte order would put "a.json" first.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::lexicographical_compare(
        a.first.begin(), a.first.end(), b.first.begin(), b.first.end(), [](char x, char y) {
          // Maps '/' to 0 and shifts each other byte up by one, so the slash sorts below them all:
          // in "a/x" against "a.json" the second characters compare as 0 and 47. The fixed order
          // makes the error reported for a given tree the same on each run.
          auto key = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
          return key(x) < key(y);
        });
  });
  for (const auto& [rel, is_dir] : entries) {
    base::Result<std::vector<std::string>> segments = std::vector<std::string>();
    if (is_dir) {
      segments = NamespaceSegmentsFromDirRelPath(rel);
      if (!segments.ok()) {
        return Error::Wrapped("data dir " + Quote(rel) + ": " + segments.error().message(),
                              segments.error());
      }
    } else {
      // Other files are skipped before their names are checked, so a "my-notes.txt" may lie in the
      // tree. Directories get no such exemption: "my-notes/" fails even when it is empty.
      if (!IsDataExtension(datafiles::Extension(rel))) continue;
      segments = NamespaceSegmentsFromRelPath(rel);
      if (!segments.ok()) {
        return Error::Wrapped("data file " + Quote(rel) + ": " + segments.error().message(),
                              segments.error());
      }
    }
    std::string key = Joined(*segments);
    auto [it, inserted] = claimed.emplace(key, rel);
    if (!inserted) {
      return Error::New("data: namespace " + Quote(key) + " claimed by both " + Quote(it->second) +
                        " and " + Quote(rel));
    }
  }
  return Error();
}

// Walks down from the root and creates missing maps on the way: for "blog", "posts" it adds a map
// under "blog" and puts the value there as "posts". A value in the way that is not a map is
// replaced by an empty map, so clashes must be ruled out beforehand, as the scan does for "a.json"
// beside "a/".
Error SetNested(TemplateData& root, const std::vector<std::string>& segments, Value value) {
  if (segments.empty()) return Error::New("empty path");
  // The walk relies on copies of TemplateData sharing the same underlying map; with deep copies,
  // nothing put into `current` would reach `root`.
  TemplateData current = root;
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    const Value* next = current.Find(segments[i]);
    if (next == nullptr || !next->IsMap()) {
      TemplateData child = TemplateData::New();
      current.Put(segments[i], Value(child));
      current = child;
    } else {
      current = next->AsMap();
    }
  }
  if (current.Find(segments.back()) != nullptr) {
    return Error::New("namespace " + Quote(Joined(segments)) + " already set");
  }
  current.Put(segments.back(), std::move(value));
  return Error();
}

base::Result<TemplateData> LoadStaticData(const Website& website, const std::string& dir,
                                          bool verbose, std::ostream& w) {
  // Runs before any file is read, because it also covers directories and scripts, which the
  // listing below does not return.
  if (Error err = ScanNamespaceTree(dir)) return err;
  TemplateData out = TemplateData::New();
  const files::LinkPolicy links = website.Links(w);
  auto listed = files::ListByPattern(dir, true, ".*\\.(yaml|yml|json|opml|csv)$", "", &links);
  if (!listed.ok()) return listed.error();
  std::map<std::string, std::string> seen;
  for (const auto& rel : *listed) {
    auto wrap = [&](const Error& err) {
      return Error::Wrapped("data " + Quote(rel) + ": " + err.message(), err);
    };
    auto segments = NamespaceSegmentsFromRelPath(rel);
    if (!segments.ok()) return wrap(segments.error());
    std::string key = Joined(*segments);
    // SetNested would refuse a second value too, but its message knows only the namespace; this
    // map lets the error name both files.
    auto [it, inserted] = seen.emplace(key, rel);
    if (!inserted) {
      return Error::New("data: namespace " + Quote(key) + " defined by both " + Quote(it->second) +
                        " and " + Quote(rel) + "; remove one");
    }
    std::string path = base::JoinPath(dir, rel);
    if (verbose) Print(w, "data " + QuotedName(website.RelativePath(path)) + " loading\n");
    auto parsed = datafiles::ReadFile(base::FromSlash(path),
                                      datafiles::WithMarkdownConfig(website.MarkdownConfig()));
    if (!parsed.ok()) return wrap(parsed.error());
    if (Error err = SetNested(out, *segments, Value(*parsed))) return wrap(err);
  }
  return out;
}

base::Result<TemplateData> NamespacedTemplateData(const Website& website, bool verbose,
                                                  std::ostream& w) {
  return LoadStaticData(website, website.DataDirPath(), verbose, w);
}

base::Result<TemplateData> ThemeTemplateData(const Website& website, bool verbose,
                                             std::ostream& w) {
  // A site without a theme, or whose theme has no location, gets an empty map instead of an error.
  if (!website.theme || !website.theme->uri()) return TemplateData::New();
  return LoadStaticData(website, website.theme->DataDirPath(), verbose, w);
}

}  // namespace quolm::site
