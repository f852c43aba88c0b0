// Change detection for the development server: each scan lists the website's files and
// compares every file's modification time and size with what the previous scan recorded.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"

namespace quolm::devserver {

struct FileStamp {
  int64_t mtime_ns = 0;
  int64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

class Watcher {
 public:
  // `root` is the website directory; `builds_dir` the builds directory's name below it, whose
  // files never count (nor do top-level hidden entries such as a version-control directory).
  Watcher(std::string root, std::string builds_dir);

  // One scan. A file is added when first seen, updated when its modification time or size
  // differs from the previous scan's record (so a copied file with an old time, or an edit
  // made during a rebuild, is still seen), removed when it is gone. Each change writes
  // "file %s added|updated|removed" with the absolute path, after one empty line per scan.
  // Returns the number of changes; a listing error ends the scan.
  base::Result<int> Scan(std::ostream& out);
  // The absolute paths the last scan found added, updated or removed.
  const std::vector<std::string>& last_changes() const { return last_changes_; }
  // Whether every change of the last scan was an update of a file seen before.
  bool only_updates() const { return only_updates_; }

 private:
  // Slash-separated relative paths of the files below the root, sorted; the builds directory
  // and top-level hidden entries may be left out.
  base::Result<std::vector<std::string>> ListWatched() const;

  std::string root_;
  std::string builds_dir_;
  std::map<std::string, FileStamp> watched_;
  std::vector<std::string> last_changes_;
  bool only_updates_ = false;
};

}  // namespace quolm::devserver
