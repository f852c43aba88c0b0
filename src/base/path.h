// Slash-separated path arithmetic (join, clean, relative paths) and whole-file helpers whose
// errors read like "open site.yaml: no such file or directory".
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace quolm::base {

// Shortest equivalent path: repeated slashes, "." elements and "x/.." pairs removed; ".." at
// the root dropped; "" becomes ".".
std::string CleanPath(std::string_view path);
// Joins the non-empty elements with "/" and cleans the result; "" when all are empty. An
// absolute element never replaces what precedes it: JoinPath({"a", "/b"}) is "a/b".
std::string JoinPath(const std::vector<std::string_view>& elements);
template <typename... T>
std::string JoinPath(std::string_view first, T&&... rest) {
  return JoinPath(std::vector<std::string_view>{first, std::string_view(rest)...});
}
// `target` relative to `base` (both cleaned first). Fails with "Rel: can't make T relative to
// B" when one is absolute and the other not, or when it would need to know the working
// directory.
Result<std::string> RelPath(std::string_view base, std::string_view target);
// Last element, trailing slashes ignored: "." for "", "/" for only slashes.
std::string BasePath(std::string_view path);
// Everything but the last element, cleaned: "." when there is no slash.
std::string DirPath(std::string_view path);
// The extension from the final dot of the last element, with the dot; "" when none.
std::string ExtPath(std::string_view path);
// Splits after the final slash: directory (with its slash) and file name.
std::pair<std::string, std::string> SplitPath(std::string_view path);
bool IsAbsPath(std::string_view path);
// The model uses "/" everywhere; on this platform the native separator is "/" as well, so
// these are identities that mark where a path crosses the file-system edge.
std::string ToSlash(std::string_view path);
std::string FromSlash(std::string_view path);

// Sentinels carried as the cause of file errors, for identity checks with Error::Is.
const Error& ErrNotExist();
const Error& ErrExist();
const Error& ErrPermission();

// The whole content of a file. "open P: no such file or directory", "read P: is a directory".
Result<std::string> ReadFile(const std::string& path);
// Limits of ReadRegularFile for settings-like files (settings, theme.json) and for data and
// page files: far above any real file, far below what a sparse file could make us allocate.
inline constexpr int64_t kMaxSettingsFileBytes = int64_t{64} << 20;
inline constexpr int64_t kMaxDataFileBytes = int64_t{256} << 20;
// Like ReadFile, but only for a regular file of at most `max_bytes` (a device, FIFO or socket
// could stall the read or never end): "read P: not a regular file", "read P: file larger than
// N bytes". With `follow_links` false, a symbolic link at `path` fails with "too many levels of
// symbolic links".
Result<std::string> ReadRegularFile(const std::string& path, int64_t max_bytes,
                                    bool follow_links = true);
// Writes the whole file through a temporary file in the same directory, synced and renamed
// over `path`, so readers never see a partial file. `perm` is reduced by the umask. Without
// `durable` the data is not synced: the file is still never torn, but a power loss may lose
// it (fine for build outputs, which are written by the thousand and can be rebuilt).
Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t perm = 0644,
                      bool durable = true);
// Like WriteFileAtomic, but `path` must not exist: fails with ErrExist as the cause ("open
// PATH: file exists") and leaves an existing file untouched, also when two writers race.
Error WriteFileExclusive(const std::string& path, std::string_view data, mode_t perm = 0644,
                         bool durable = true);
// A file written in pieces through a temporary file in its directory, renamed over `path` by
// Commit, so that a large output never has to be held whole in memory and `path` is either the
// old file or the complete new one. Destroyed without a successful Commit, it removes the
// temporary file. Errors name `path`; after a failed Write the file can only be discarded.
// The temporary file is unnamed where the file system allows (it then vanishes with the
// process, whatever ends it), else named as base/tempfile.h says and removed on SIGINT/SIGTERM.
class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Creates the temporary file with `perm` reduced by the umask.
  Error Open(const std::string& path, mode_t perm = 0644);
  Error Write(std::string_view data);
  // Closes the file (syncing it and the rename when `durable`) and renames it into place.
  Error Commit(bool durable);
  // Like Commit, but fails with ErrExist as the cause when `path` exists, leaving it alone.
  Error CommitNew(bool durable);
  int64_t size() const { return size_; }

 private:
  Error Fail(std::string_view op, int err);
  // Gives the unnamed file a temporary name (tmp_) in the destination's directory.
  Error NameUnnamed();
  void SyncDir() const;

  std::string path_;
  std::string tmp_;  // empty while the file is unnamed
  int slot_ = -1;    // of base::RememberTemp
  int fd_ = -1;
  int64_t size_ = 0;
};
// Copies `src` to `dst` through a temporary file in `dst`'s directory renamed over it, so `dst`
// is either the old file or the complete copy; `perm` is reduced by the umask and `durable`
// syncs as in WriteFileAtomic. Only regular files are copied (a FIFO never blocks the open),
// and a source that is `dst` itself, also through a link, is refused. Returns the bytes copied.
Result<int64_t> CopyFileAtomic(const std::string& src, const std::string& dst, mode_t perm,
                               bool durable = true);
// The process umask, read without changing it (umask(2) can only be read by setting it,
// which would race with other threads creating files).
mode_t CurrentUmask();
// Creates the directory and any missing parents (0755 reduced by the umask).
Error MkdirAll(const std::string& path, mode_t perm = 0755);
// These follow symbolic links; a dangling link does not exist.
bool FileExists(const std::string& path);
bool IsDir(const std::string& path);
bool IsRegularFile(const std::string& path);

// "OP PATH: reason" for an errno value, with ErrNotExist/ErrExist/ErrPermission as the cause
// when one applies.
Error PathError(std::string_view op, std::string_view path, int errno_value);

}  // namespace quolm::base
