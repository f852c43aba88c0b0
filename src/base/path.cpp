/*
 * Handles paths as text and reads, writes and copies files, reporting failures as errors that
 * carry a sentinel cause where one fits. New content goes through AtomicFile: Open makes a file
 * without a name or with a temporary one, Write fills it, and Commit or CommitNew puts it at its
 * destination. Until then the destination is untouched, and a failure or the destructor discards
 * the new file. The temporary file lives in the destination's directory, because rename and link
 * cannot cross file systems.
 */
#include "base/path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "base/tempfile.h"

namespace quolm::base {

// Works on the text alone and never looks at the file system, so "a/../b" becomes "b" even if "a"
// is a symbolic link.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  // `dotdot` is the length of `out` that a ".." may not cut into: the root slash, or leading ".."
  // elements already written.
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out += '/';
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/' || (path[r] == '.' && (r + 1 == n || path[r + 1] == '/'))) {
      ++r;  // an empty element or "."
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      // Drops the last element written. In "a/../../b" the first ".." removes "a", the second
      // finds nothing to remove and is kept, and the result is "../b". In a rooted path such a
      // surplus ".." vanishes, so "/../a" gives "/a".
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A separator goes before each element except the first; a rooted path already begins with
      // one.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(const std::vector<std::string_view>& elements) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (any) joined += '/';
    joined.append(e);
    any = true;
  }
  // With no non-empty element the result is "", not the "." that CleanPath would give.
  if (!any) return "";
  return CleanPath(joined);
}

// Compares the cleaned paths element by element, then climbs out of what is left of the base and
// descends into what is left of the target. From "a/b/c" to "a/d" the shared part is "a", two base
// elements remain, and the result is "../../d".
Result<std::string> RelPath(std::string_view base_path, std::string_view target_path) {
  std::string base = CleanPath(base_path);
  std::string targ = CleanPath(target_path);
  // The loop below relies on this return: it ends at the first difference, which equal paths would
  // never reach.
  if (targ == base) return std::string(".");
  if (base == ".") base.clear();
  auto fail = [&] {
    return Error::New("Rel: can't make " + std::string(target_path) + " relative to " +
                      std::string(base_path));
  };
  const bool base_slashed = !base.empty() && base[0] == '/';
  const bool targ_slashed = !targ.empty() && targ[0] == '/';
  // A rooted and a relative path have no common start that the text could show.
  if (base_slashed != targ_slashed) return fail();
  const size_t bl = base.size(), tl = targ.size();
  // b0 and t0 mark where the current elements start, bi and ti where they end. After the loop b0
  // and t0 stand at the first elements that differ.
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) {
      break;
    }
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // The name of the directory that a ".." in the base left is unknown, so no path can lead back
  // down into it.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return fail();
  if (b0 != bl) {
    // Base elements left: go up before going down.
    std::string out = "..";
    // The first ".." is already written, so each slash left in the base stands for one more
    // element to climb.
    for (size_t i = b0; i < bl; ++i) {
      if (base[i] == '/') out += "/..";
    }
    if (t0 != tl) {
      out += '/';
      out.append(targ, t0, std::string::npos);
    }
    return out;
  }
  return targ.substr(t0);
}

// Trailing slashes are ignored: "a/b/" gives "b". A path of nothing but slashes gives "/".
std::string BasePath(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  size_t i = path.rfind('/');
  if (i != std::string_view::npos) path.remove_prefix(i + 1);
  if (path.empty()) return "/";
  return std::string(path);
}

std::string DirPath(std::string_view path) {
  size_t i = path.rfind('/');
  if (i == std::string_view::npos) return ".";
  // The slash is kept so that "/x" gives "/" and not ".". A trailing slash ends the last element,
  // so "a/b/" gives "a/b".
  return CleanPath(path.substr(0, i + 1));
}

// Scans back to the last dot but stops at a slash: "a.tar.gz" gives ".gz", "d.x/f" gives "", and
// ".profile" counts as all extension.
std::string ExtPath(std::string_view path) {
  for (size_t i = path.size(); i > 0 && path[i - 1] != '/'; --i) {
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

// The directory part keeps its slash, so the two parts put together are the input again.
// AtomicFile appends temporary names to that part and reads an empty one as the current directory.
std::pair<std::string, std::string> SplitPath(std::string_view path) {
  size_t i = path.rfind('/');
  if (i == std::string_view::npos) return {"", std::string(path)};
  return {std::string(path.substr(0, i + 1)), std::string(path.substr(i + 1))};
}

bool IsAbsPath(std::string_view path) { return !path.empty() && path[0] == '/'; }

// Paths here already use '/' as their separator, so this and FromSlash return plain copies.
std::string ToSlash(std::string_view path) { return std::string(path); }

std::string FromSlash(std::string_view path) { return std::string(path); }

// The static gives each call the same node. Is() compares identity, so an error made afresh per
// call would never match.
const Error& ErrNotExist() {
  static const Error kErr = Error::New("file does not exist");
  return kErr;
}

const Error& ErrExist() {
  static const Error kErr = Error::New("file already exists");
  return kErr;
}

const Error& ErrPermission() {
  static const Error kErr = Error::New("permission denied");
  return kErr;
}

Error PathError(std::string_view op, std::string_view path, int errno_value) {
  // The C library's texts, with the lower-case start that messages use.
  std::string reason = strerrordesc_np(errno_value) != nullptr
                           ? strerrordesc_np(errno_value)
                           : "errno " + std::to_string(errno_value);
  // Lowers "No such file or directory" to "no such file or directory", but leaves a text that
  // opens with two capitals, as an abbreviation does.
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  std::string message;
  message.append(op).append(" ").append(path).append(": ").append(reason);
  // The sentinel becomes the cause without adding its text to the message, so callers can test
  // with Is() instead of reading errno.
  switch (errno_value) {
    case ENOENT:
      return Error::Wrapped(std::move(message), ErrNotExist());
    case EEXIST:
    case ENOTEMPTY:
      return Error::Wrapped(std::move(message), ErrExist());
    case EACCES:
    case EPERM:
      return Error::Wrapped(std::move(message), ErrPermission());
    default:
      return Error::New(std::move(message));
  }
}

// The process umask, read without changing it (umask(2) can only be read by setting it,
// which would race with other threads creating files).
mode_t CurrentUmask() {
  // Read once per process: a later change of the umask is not seen here.
  static const mode_t kUmask = [] {
    // Stays in force if the status file cannot be read or has no such line.
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Umask:", 0) == 0) {
        // The value is octal. strtoul skips the white space after the six characters of the label.
        mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        break;
      }
    }
    return mask;
  }();
  return kUmask;
}

namespace {

// Closes its descriptor at the end of the scope. It cannot be copied, since two owners would close
// the same number twice. A negative value, from a failed open, is held but not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return PathError("open", path, errno);
  std::string data;
  struct stat st {};
  // The size is only a hint for the buffer. Files under /proc report 0 yet have content, so the
  // loop below reads until the end regardless.
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    data.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof(buf));
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is tried again.
      if (errno == EINTR) continue;
      return PathError("read", path, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

// The checks use the opened descriptor, not the path, so the file checked is the file read even if
// the path is replaced meanwhile. A file of exactly `max_bytes` is accepted.
Result<std::string> ReadRegularFile(const std::string& path, int64_t max_bytes, bool follow_links) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  Fd fd(::open(path.c_str(), flags));
  if (fd.get() < 0) return PathError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return PathError("stat", path, errno);
  if (S_ISDIR(st.st_mode)) return PathError("read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) return Error::New("read " + path + ": not a regular file");
  const std::string too_large =
      "read " + path + ": file larger than " + std::to_string(max_bytes) + " bytes";
  // Refuses by the reported size before reserving memory for it.
  if (st.st_size > max_bytes) return Error::New(too_large);
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("read", path, errno);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    // The file may grow while it is read.
    if (static_cast<int64_t>(data.size()) > max_bytes) return Error::New(too_large);
  }
  return data;
}

namespace {

// Unnamed files are given a name through /proc; without it (or without O_TMPFILE support in
// the file system, found at open) named temporary files are used.
bool CanLinkUnnamed() {
  static const bool ok = ::access("/proc/self/fd", X_OK) == 0;
  return ok;
}

// With AT_SYMLINK_FOLLOW, linkat follows this link to the open file itself, which is how a file
// without a name gets one.
std::string ProcFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

// Discards what was not committed. An unnamed file disappears with its last descriptor, while a
// named one must be unlinked. After a successful commit fd_ is -1 and tmp_ is empty, so nothing is
// removed.
AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
  ForgetTemp(slot_);
}

// Ends the write and reports it against the destination path. The error number comes in by value,
// because close and unlink may overwrite errno. Later calls to Write or Commit then find fd_ at -1
// and return EBADF.
Error AtomicFile::Fail(std::string_view op, int err) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
  tmp_.clear();
  // Forgotten only after the unlink, so the name stays recorded for as long as the file may exist.
  ForgetTemp(slot_);
  slot_ = -1;
  return PathError(op, path_, err);
}

Error AtomicFile::Open(const std::string& path, mode_t perm) {
  path_ = path;
  auto [dir, name] = SplitPath(path);
  // A path that ends in a slash names a directory, not a file.
  if (name.empty()) return PathError("open", path, EISDIR);
  if (CanLinkUnnamed()) {
    // A failure here is not reported: fd_ stays negative and the loop below tries a named
    // temporary file.
    fd_ = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  }
  // The temporary name never derives from `name`: a name of 255 bytes stays writable.
  for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
    std::string tmp = NewTempPath(dir);
    // Recorded before the file exists: an interruption right after the open still removes it.
    int slot = RememberTemp(tmp);
    {
      TempCreation creation;
      fd_ = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd_ >= 0) {
      tmp_ = std::move(tmp);
      slot_ = slot;
      // Ends the loop, since its condition asks for a negative fd_.
      continue;
    }
    int open_errno = errno;
    ForgetTemp(slot);
    // Only a name already taken is worth another attempt. Other errors, such as a missing
    // directory, would come back each time.
    if (open_errno != EEXIST) return PathError("open", path, open_errno);
  }
  if (fd_ < 0) return PathError("open", path, EEXIST);
  // The file was created with 0600, so other users cannot open it before this point. fchmod
  // ignores the umask, so it is applied by hand: 0666 with a umask of 022 gives 0644.
  if (::fchmod(fd_, perm & ~CurrentUmask()) != 0) return Fail("chmod", errno);
  return Error();
}

Error AtomicFile::Write(std::string_view data) {
  if (fd_ < 0) return PathError("write", path_, EBADF);
  size_t written = 0;
  // write may take fewer bytes than offered, so it continues from where it stopped. Empty data
  // succeeds without a call.
  while (written < data.size()) {
    ssize_t n = ::write(fd_, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("write", errno);
    }
    written += static_cast<size_t>(n);
  }
  size_ += static_cast<int64_t>(data.size());
  return Error();
}

// Gives the unnamed file a temporary name beside the destination. fd_ must still be open, since
// the link is made through its entry under /proc. An existing name makes linkat fail with EEXIST,
// and another is tried, up to 100 times.
Error AtomicFile::NameUnnamed() {
  const std::string proc = ProcFdPath(fd_);
  const std::string dir = SplitPath(path_).first;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tmp = NewTempPath(dir);
    // Recorded before the name exists, so that an interruption right after the link still
    // removes it.
    int slot = RememberTemp(tmp);
    int linked;
    {
      TempCreation creation;
      linked = ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW);
    }
    if (linked == 0) {
      tmp_ = std::move(tmp);
      slot_ = slot;
      return Error();
    }
    int link_errno = errno;
    ForgetTemp(slot);
    if (link_errno != EEXIST) return Fail("open", link_errno);
  }
  return Fail("open", EEXIST);
}

void AtomicFile::SyncDir() const {
  // Make the rename itself durable; failure here loses nothing already visible.
  std::string dir = SplitPath(path_).first;
  Fd dir_fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
}

Error AtomicFile::Commit(bool durable) {
  if (fd_ < 0) return PathError("close", path_, EBADF);
  // The data must reach the disk before the rename does, or a crash could leave the destination's
  // name on incomplete content.
  if (durable && ::fsync(fd_) != 0) return Fail("sync", errno);
  // rename replaces an existing file, which linking cannot: name the file first.
  if (tmp_.empty()) {
    if (Error err = NameUnnamed()) return err;
  }
  int fd = fd_;
  // Cleared before the close so that neither Fail nor the destructor closes the number again;
  // another thread may have been given it by then.
  fd_ = -1;
  // Some file systems report a failed write only at close, so this is checked while the old
  // destination still stands.
  if (::close(fd) != 0) return Fail("close", errno);
  // Reported as the open of the destination, as a direct write to it would fail (a
  // directory standing there gives "open PATH: is a directory").
  if (::rename(tmp_.c_str(), path_.c_str()) != 0) return Fail("open", errno);
  // The temporary name went away with the rename, so the destructor must not unlink it.
  tmp_.clear();
  ForgetTemp(slot_);
  slot_ = -1;
  if (durable) SyncDir();
  return Error();
}

// Like Commit, but fails with EEXIST when something already stands at the destination. The kernel
// does the check and the naming in one step, so there is no gap for another writer, as there would
// be after a separate existence test.
Error AtomicFile::CommitNew(bool durable) {
  if (fd_ < 0) return PathError("close", path_, EBADF);
  if (durable && ::fsync(fd_) != 0) return Fail("sync", errno);
  if (tmp_.empty()) {
    // Linking never replaces: of two writers racing for `path`, one fails with EEXIST.
    if (::linkat(AT_FDCWD, ProcFdPath(fd_).c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) !=
        0) {
      return Fail("open", errno);
    }
    int fd = fd_;
    fd_ = -1;
    ::close(fd);
  } else {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Fail("close", errno);
    // The flag makes the rename fail instead of replacing an existing destination.
    if (::renameat2(AT_FDCWD, tmp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL && errno != ENOSYS) return Fail("open", errno);
      // File systems without the flag: a hard link fails the same way when `path` exists.
      if (::link(tmp_.c_str(), path_.c_str()) != 0) return Fail("open", errno);
      ::unlink(tmp_.c_str());
    }
    tmp_.clear();
    ForgetTemp(slot_);
    slot_ = -1;
  }
  if (durable) SyncDir();
  return Error();
}

// On an early return the destructor of `file` removes the partial file, and an existing file at
// `path` is left as it was.
Error WriteFileExclusive(const std::string& path, std::string_view data, mode_t perm,
                         bool durable) {
  AtomicFile file;
  if (Error err = file.Open(path, perm)) return err;
  if (Error err = file.Write(data)) return err;
  return file.CommitNew(durable);
}

// Readers of `path` see the old content or the complete new one, never a part. A symbolic link at
// `path` is itself replaced, not the file it points to.
Error WriteFileAtomic(const std::string& path, std::string_view data, mode_t perm, bool durable) {
  AtomicFile file;
  if (Error err = file.Open(path, perm)) return err;
  if (Error err = file.Write(data)) return err;
  return file.Commit(durable);
}

Result<int64_t> CopyFileAtomic(const std::string& src, const std::string& dst, mode_t perm,
                               bool durable) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the type check below then refuses.
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return PathError("open", src, errno);
  struct stat src_st {};
  if (::fstat(in.get(), &src_st) != 0) return PathError("stat", src, errno);
  if (S_ISDIR(src_st.st_mode)) return PathError("read", src, EISDIR);
  if (!S_ISREG(src_st.st_mode)) return Error::New("open " + src + ": not a regular file");
  struct stat dst_st {};
  // Device and inode numbers identify the file, so hard links and symbolic links to the source are
  // recognized too. A failed stat, as for a destination that does not exist yet, lets the copy go
  // on.
  if (::stat(dst.c_str(), &dst_st) == 0 && dst_st.st_dev == src_st.st_dev &&
      dst_st.st_ino == src_st.st_ino) {
    return Error::New("copy " + src + " to " + dst + ": source and destination are the same file");
  }
  AtomicFile out;
  if (Error err = out.Open(dst, perm)) return err;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("read", src, errno);
    }
    if (n == 0) break;
    if (Error err = out.Write(std::string_view(buf, static_cast<size_t>(n)))) return err;
  }
  if (Error err = out.Commit(durable)) return err;
  return out.size();
}

// Calls itself for the parent until it meets a directory that exists, then creates the missing
// ones on the way back.
Error MkdirAll(const std::string& path, mode_t perm) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    // Something other than a directory has the name.
    return PathError("mkdir", path, ENOTDIR);
  }
  // Create the parent first; trailing slashes belong to this element.
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  // Searches from the last character of the final element. For "a/b//" end is 3, the slash found
  // is at 1, and the parent is "a". For "/a" it is at 0 and no parent needs making.
  size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  if (slash != std::string::npos && slash > 0) {
    size_t parent_end = slash;
    while (parent_end > 0 && path[parent_end - 1] == '/') --parent_end;
    if (parent_end > 0) {
      Error err = MkdirAll(path.substr(0, parent_end), perm);
      if (err) return err;
    }
  }
  if (::mkdir(path.c_str(), perm) != 0) {
    // Saved first, because the stat below may overwrite errno.
    int err = errno;
    // Another thread or process may have made it meanwhile.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error();
    return PathError("mkdir", path, err);
  }
  return Error();
}

// stat follows symbolic links, so a dangling link counts as missing, as does a path that may not
// be searched. IsDir and IsRegularFile likewise judge the link's target.
bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace quolm::base
