// Change detection for the development server: each scan lists the website's files and
// compares every file's modification time and size with what the previous scan recorded.
//
// Which files count: everything below the website root that a build can read. That is the
// settings file, the content, data, static and plugins directories, and the whole theme
// root (a template may include any file below it, and the theme root is most often the
// website root itself). Left out, because no build reads them:
//   - the builds directory (the build's own output, a copy of the site per build);
//   - top-level hidden entries (a version-control directory); hidden entries deeper down,
//     such as a draft named content/.draft.md, do count;
//   - dependency directories of package managers (node_modules, bower_components,
//     jspm_packages), at any depth, unless they lie inside a content, data, static or plugins
//     directory of the website or one of the theme's own directories, whose files a build
//     reads whatever they are called. They can hold a hundred thousand files that only
//     tools outside the build use;
//   - temporary files of writes in progress (base::IsTempName), which are renamed into place.
// Symbolic links to files count; links to directories are not followed.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "site/website.h"

namespace quolm::devserver {

struct WatchRule {
  std::string root;        // the website directory
  std::string builds_dir;  // the builds directory relative to the root, slash-separated
  // The directories whose dependency directories still count, relative to the root and
  // slash-separated ("" for the root itself).
  std::vector<std::string> read_dirs;

  // Whether the directory at `rel` (slash-separated, relative to the root, not empty) and
  // what it holds count.
  bool Walks(std::string_view rel) const;
  // Whether a file named `name` in the directory at `dir_rel` ("" for the root) counts.
  bool Counts(std::string_view dir_rel, std::string_view name) const;
  bool operator==(const WatchRule&) const = default;
};

// The rule for a loaded website.
WatchRule RuleFor(const site::Website& website);

// The directories (relative paths, `start` first) that `rule` walks, from the directory
// `start` (relative to the root; "" for the root) down. A missing start directory gives
// nothing; a root that is no directory is an error.
base::Error WalkWatched(const WatchRule& rule, const std::string& start,
                        std::vector<std::string>* dirs);

struct FileStamp {
  int64_t mtime_ns = 0;
  int64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

class Watcher {
 public:
  explicit Watcher(WatchRule rule);
  // A rule with no read directories: `builds_dir` below `root` never counts.
  Watcher(std::string root, std::string builds_dir)
      : Watcher(WatchRule{std::move(root), std::move(builds_dir), {}}) {}

  const WatchRule& rule() const { return rule_; }
  // Takes the rule of a reloaded website; files it no longer counts are reported removed by
  // the next scan, files it counts anew added.
  void set_rule(WatchRule rule);

  // One scan. A file is added when first seen, updated when its modification time or size
  // differs from the previous scan's record (so a copied file with an old time, or an edit
  // made during a rebuild, is still seen), removed when it is gone. Each change writes
  // "file %s added|updated|removed" with the absolute path, after one empty line per scan.
  // Returns the number of changes; a listing error ends the scan.
  base::Result<int> Scan(std::ostream& out);
  // A scan of part of the website, as Scan reports it: the files directly in `dirs`, and
  // every file below `trees` (directories relative to the root, "" for the root). What
  // changed elsewhere is left for a later scan.
  base::Result<int> ScanParts(const std::set<std::string>& dirs, const std::set<std::string>& trees,
                              std::ostream& out);
  // The absolute paths the last scan found added, updated or removed.
  const std::vector<std::string>& last_changes() const { return last_changes_; }
  // Whether every change of the last scan was an update of a file seen before.
  bool only_updates() const { return only_updates_; }

 private:
  // Reports the files of `found` that are new or differ from their records, then the
  // recorded files of `removed`; records what it reported.
  int Compare(std::map<std::string, FileStamp> found, const std::vector<std::string>& removed,
              std::ostream& out);

  WatchRule rule_;
  std::map<std::string, FileStamp> watched_;
  std::vector<std::string> last_changes_;
  bool only_updates_ = false;
};

}  // namespace quolm::devserver
