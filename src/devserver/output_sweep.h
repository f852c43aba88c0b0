// Removal of stale build output: after a whole rebuild into the same directory, the files
// the rebuild did not stand for (pages of deleted sources, assets no longer copied) go, so
// that the directory equals what a fresh build would have written.
#pragma once

#include <set>
#include <string>

namespace quolm::devserver {

// The absolute paths of the files below `dir` (symbolic links are entries of their own, never
// followed).
std::set<std::string> ListOutput(const std::string& dir);

// Removes the files of `before` (a listing taken before the rebuild) that are not in `keep`,
// except the deployment-ignore file at the root of `dir` (which a build rewrites only when it
// adds to it), then the directories left empty. Files that appeared since the listing are
// someone else's and stay. Returns how many files it removed.
int RemoveUnclaimed(const std::string& dir, const std::set<std::string>& before,
                    const std::set<std::string>& keep);

}  // namespace quolm::devserver
