// Removal of stale build output: after a whole rebuild into the same directory, the files
// the rebuild did not stand for (pages of deleted sources, assets no longer copied) go, so
// that the directory equals what a fresh build would have written.
#pragma once

#include <set>
#include <string>

namespace quolm::devserver {

// Removes the files below `dir` whose absolute paths are not in `keep`, except the
// deployment-ignore file at its root (which a build rewrites only when it adds to it), then the
// directories left empty. Symbolic links are entries of their own, never followed. Returns how
// many files it removed.
int RemoveUnclaimed(const std::string& dir, const std::set<std::string>& keep);

}  // namespace quolm::devserver
