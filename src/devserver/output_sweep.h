// Removal of stale build output: after a whole rebuild into the same directory, the files
// the rebuild did not write (pages of deleted sources, assets no longer copied) go, so that
// the directory equals what a fresh build would have written.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

namespace quolm::devserver {

// The identity of every file below a directory: relative path to inode and modification
// time. Build outputs are replaced through new files, so a file written since the snapshot has
// a new identity.
struct FileIdentity {
  ino_t inode = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};
using OutputSnapshot = std::map<std::string, FileIdentity>;

OutputSnapshot SnapshotOutput(const std::string& dir);

// Removes the files below `dir` whose identity is the one `before` recorded, except the
// deployment-ignore file (which a build rewrites only when it adds to it), then the
// directories left empty. Returns how many files it removed.
int RemoveUnwritten(const std::string& dir, const OutputSnapshot& before);

}  // namespace quolm::devserver
