// Temporary files of whole-file writes: their names (which every listing skips, so that an
// interrupted write is never published), and their removal when the process is interrupted.
#pragma once

#include <string>
#include <string_view>

namespace quolm::base {

// Named temporary files start with this; they exist only where the file system cannot create
// unnamed files, and between linking an unnamed file and renaming it into place.
inline constexpr std::string_view kTempPrefix = ".quolm-tmp-";

// True for a file name (one path element) of a temporary file: kTempPrefix followed by
// anything, or the form earlier versions used, "." NAME ".tmp-" and six letters or digits.
bool IsTempName(std::string_view name);

// A fresh name in `dir` (which may be empty, or end with "/") for a temporary file; nothing is
// created.
std::string NewTempPath(std::string_view dir);

// Records `path` as a temporary file to remove if SIGINT or SIGTERM ends the process (the
// handlers are installed on first use, only where the signal's action is the default one).
// Returns a slot for ForgetTemp, or -1 when too many are recorded at once (the file is then
// left behind by an interruption, and skipped by listings).
int RememberTemp(const std::string& path);
void ForgetTemp(int slot);

// Brackets the creation of a recorded temporary name (open or link). While a signal is
// removing the recorded files, a creation that starts waits for the end of the process
// instead, and the removal waits for creations already under way.
class TempCreation {
 public:
  TempCreation();
  ~TempCreation();
  TempCreation(const TempCreation&) = delete;
  TempCreation& operator=(const TempCreation&) = delete;
};

}  // namespace quolm::base
