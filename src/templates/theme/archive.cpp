#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <set>

#include "base/controls.h"
#include "base/path.h"
#include "base/tempfile.h"
#include "base/text.h"
#include "files/files.h"
#include "templates/theme/package.h"
#include "templates/theme/theme.h"

namespace quolm::templates::theme {

using base::Error;
using base::Quote;

namespace {

Error ZipError(zip_t* za) { return Error::New(zip_strerror(za)); }

// Normalises a theme file path for use as an entry name; "" means skip.
base::Result<std::string> EntryName(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.rfind("./", 0) == 0) p.erase(0, 2);
  p = base::CleanPath(p);
  if (p == "." || p.empty()) return std::string();
  if (p.front() == '/' || p == ".." || p.rfind("../", 0) == 0) {
    return Error::New("invalid archive entry path " + Quote(path));
  }
  return p;
}

// A source callback's failure, kept for the caller: the ZIP library only passes on a code.
struct Failure {
  Error err;
  void Set(Error e) {
    if (!err) err = std::move(e);
  }
};

// The archive file: written into a temporary file beside its path and renamed there when
// complete, so that a failure leaves nothing. It must be seekable: the ZIP library writes each
// entry's local header again once the entry's size and checksum are known.
class ArchiveFile {
 public:
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  ArchiveFile(std::string path, uint64_t max_size, Failure& failure)
      : path_(std::move(path)), max_size_(max_size), failure_(failure) {}
  ~ArchiveFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
    base::ForgetTemp(slot_);
  }

  Error Open() {
    tmp_ = base::NewTempPath(base::DirPath(path_));
    slot_ = base::RememberTemp(tmp_);
    base::TempCreation creating;
    fd_ = ::open(tmp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      int err = errno;
      tmp_.clear();
      return base::PathError("open", path_, err);
    }
    return Error();
  }

  // A writable source for the ZIP library; the library does not own this object.
  zip_source_t* Source(zip_error_t* error) {
    return zip_source_function_create(&ArchiveFile::Callback, this, error);
  }

  // Renamed into place only when nothing is there (the command checked before writing).
  Error Commit() {
    if (::fsync(fd_) != 0) return base::PathError("sync", path_, errno);
    if (::close(std::exchange(fd_, -1)) != 0) return base::PathError("close", path_, errno);
    if (::renameat2(AT_FDCWD, tmp_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) {
      return base::PathError("rename", path_, errno);
    }
    tmp_.clear();
    return Error();
  }

 private:
  static zip_int64_t Callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<ArchiveFile*>(state)->Handle(data, len, cmd);
  }

  zip_int64_t Fail(int zip_code, int sys, Error err) {
    zip_error_set(&error_, zip_code, sys);
    failure_.Set(std::move(err));
    return -1;
  }

  zip_int64_t Handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_BEGIN_WRITE,
            ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE,
            ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, ZIP_SOURCE_SUPPORTS,
            -1);
      case ZIP_SOURCE_STAT:
        // A new archive: there is nothing to read.
        zip_error_set(&error_, ZIP_ER_READ, ENOENT);
        return -1;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      case ZIP_SOURCE_WRITE: {
        if (offset_ + len > max_size_) {
          return Fail(ZIP_ER_WRITE, EFBIG,
                      Error::New("the package would be larger than " + std::to_string(max_size_) +
                                 " bytes, more than an install accepts"));
        }
        const char* p = static_cast<const char*>(data);
        for (zip_uint64_t done = 0; done < len;) {
          ssize_t n = ::pwrite(fd_, p + done, len - done, static_cast<off_t>(offset_ + done));
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return Fail(ZIP_ER_WRITE, errno, base::PathError("write", path_, errno));
          done += static_cast<zip_uint64_t>(n);
        }
        offset_ += len;
        size_ = std::max(size_, offset_);
        return static_cast<zip_int64_t>(len);
      }
      case ZIP_SOURCE_SEEK_WRITE: {
        zip_int64_t at = zip_source_seek_compute_offset(offset_, size_, data, len, &error_);
        if (at < 0) return -1;
        offset_ = static_cast<zip_uint64_t>(at);
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(offset_);
      case ZIP_SOURCE_BEGIN_WRITE:
        offset_ = size_ = 0;
        return ::ftruncate(fd_, 0) == 0
                   ? 0
                   : Fail(ZIP_ER_WRITE, errno, base::PathError("truncate", path_, errno));
      case ZIP_SOURCE_COMMIT_WRITE:
        return ::ftruncate(fd_, static_cast<off_t>(size_)) == 0
                   ? 0
                   : Fail(ZIP_ER_WRITE, errno, base::PathError("truncate", path_, errno));
      default:
        // Opening, reading and removing concern an existing archive; this one is new.
        return 0;
    }
  }

  std::string path_;
  uint64_t max_size_;
  Failure& failure_;
  std::string tmp_;  // empty once renamed into place
  int slot_ = -1;
  int fd_ = -1;
  zip_uint64_t offset_ = 0;
  zip_uint64_t size_ = 0;
  zip_error_t error_{};
};

// One theme file as the content of an entry, read only while the ZIP library writes that
// entry, so that the archive never holds more than a buffer of any file.
class FileSource {
 public:
  FileSource(std::string full, std::string name, std::ostream& log, Failure& failure)
      : full_(std::move(full)), name_(std::move(name)), log_(log), failure_(failure) {}
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() {
    if (fd_ >= 0) ::close(fd_);
  }

  zip_source_t* Source(zip_t* za) { return zip_source_function(za, &FileSource::Callback, this); }

 private:
  static zip_int64_t Callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    return static_cast<FileSource*>(state)->Handle(data, len, cmd);
  }

  zip_int64_t Fail(int sys, Error err) {
    zip_error_set(&error_, ZIP_ER_READ, sys);
    failure_.Set(std::move(err));
    return -1;
  }

  zip_int64_t Handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        return 0;
      }
      case ZIP_SOURCE_OPEN: {
        // Without blocking, so that a file replaced by a FIFO since it was listed cannot
        // stall the packaging.
        fd_ = ::open(full_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
          int err = errno;
          return Fail(err, Error::Wrap(base::PathError("open", full_, err),
                                       "open theme file " + Quote(full_)));
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
          return Fail(EINVAL,
                      Error::New("open theme file " + Quote(full_) + ": not a regular file"));
        }
        copied_ = 0;
        log_ << ("file " + Quote(name_) + " writing\n");
        return 0;
      }
      case ZIP_SOURCE_READ:
        for (;;) {
          ssize_t n = ::read(fd_, data, len);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            int err = errno;
            return Fail(err, Error::Wrap(base::PathError("read", full_, err),
                                         "write zip entry " + Quote(name_)));
          }
          copied_ += static_cast<uint64_t>(n);
          return n;
        }
      case ZIP_SOURCE_CLOSE: {
        int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) {
          int err = errno;
          return Fail(err, Error::Wrap(base::PathError("close", full_, err),
                                       "close theme file " + Quote(full_)));
        }
        log_ << ("file " + Quote(name_) + " written (" + std::to_string(copied_) + " bytes)\n");
        return 0;
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      default:
        return 0;
    }
  }

  std::string full_;
  std::string name_;
  std::ostream& log_;
  Failure& failure_;
  int fd_ = -1;
  uint64_t copied_ = 0;
  zip_error_t error_{};
};

// A ZIP archive streamed into its file when closed: entry contents are read from their files
// then, one buffer at a time.
class ZipWriter {
 public:
  ZipWriter() = default;
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  ~ZipWriter() {
    if (za_ != nullptr) zip_discard(za_);
  }

  Error Open(ArchiveFile& file) {
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* source = file.Source(&ze);
    if (source != nullptr) {
      za_ = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &ze);
      if (za_ == nullptr) zip_source_free(source);
    }
    Error err = za_ == nullptr ? Error::New(zip_error_strerror(&ze)) : Error();
    zip_error_fini(&ze);
    return err;
  }

  // A stored directory entry with mode drwxr-xr-x.
  Error AddDirectory(const std::string& name) {
    zip_int64_t idx = zip_dir_add(za_, name.c_str(), ZIP_FL_ENC_GUESS);
    if (idx < 0 || zip_set_file_compression(za_, idx, ZIP_CM_STORE, 0) != 0 ||
        !SetMode(idx, S_IFDIR | 0755)) {
      return Error::Wrap(ZipError(za_), "create directory entry " + Quote(name));
    }
    return Error();
  }

  // A deflated entry whose content `source` gives, with the file's modification time and mode.
  Error AddFile(const std::string& name, FileSource& content, const struct stat& st,
                const std::string& full) {
    zip_source_t* source = content.Source(za_);
    zip_int64_t idx =
        source == nullptr ? -1 : zip_file_add(za_, name.c_str(), source, ZIP_FL_ENC_GUESS);
    if (idx < 0) {
      if (source != nullptr) zip_source_free(source);
      return Error::Wrap(ZipError(za_), "create zip entry " + Quote(name));
    }
    if (zip_set_file_compression(za_, idx, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_mtime(za_, idx, st.st_mtime, 0) != 0 || !SetMode(idx, st.st_mode)) {
      return Error::Wrap(ZipError(za_), "build zip header for " + Quote(full));
    }
    return Error();
  }

  // Writes every entry and the central directory.
  Error Finish() {
    zip_t* za = std::exchange(za_, nullptr);
    if (zip_close(za) != 0) {
      Error err = ZipError(za);
      zip_discard(za);
      return err;
    }
    return Error();
  }

 private:
  bool SetMode(zip_uint64_t idx, mode_t mode) {
    return zip_file_set_external_attributes(za_, idx, 0, ZIP_OPSYS_UNIX,
                                            static_cast<zip_uint32_t>(mode & 0xFFFF) << 16) == 0;
  }

  zip_t* za_ = nullptr;
};

// One stored directory entry per distinct theme directory, whether it exists or not.
Error AddDirectories(ZipWriter& writer, const Theme& theme) {
  auto root = files::AbsPath(theme.RootDir());
  if (!root.ok()) return root.error();
  std::set<std::string, std::less<>> added;
  for (const std::string& dir : theme.Directories()) {
    auto abs_dir = files::AbsPath(dir);
    if (!abs_dir.ok()) return abs_dir.error();
    auto rel = base::RelPath(*root, *abs_dir);
    if (!rel.ok()) return rel.error();
    std::string name = base::ToSlash(*rel) + "/";
    if (!added.insert(name).second) continue;
    if (Error err = writer.AddDirectory(name)) return err;
  }
  return Error();
}

// The theme file at `path` (relative to `root`): its entry name (empty to skip), full path
// and status, checked as an install would check them.
struct Planned {
  std::string name;
  std::string full;
  struct stat st {};
};

base::Result<Planned> Plan(const std::string& root, const std::string& path) {
  Planned p;
  auto name = EntryName(path);
  if (!name.ok()) return name.error();
  if (name->empty()) return p;
  if (auto target = EntryTarget(*name); !target.ok()) return target.error();
  p.name = *name;
  p.full = base::FromSlash(base::JoinPath(root, p.name));
  if (::stat(p.full.c_str(), &p.st) != 0) {
    return Error::Wrap(base::PathError("stat", p.full, errno), "stat theme file " + Quote(p.full));
  }
  if (!S_ISREG(p.st.st_mode)) {
    return Error::New("build zip header for " + Quote(p.full) + ": not a regular file");
  }
  return p;
}

}  // namespace

Error Theme::Archive(const std::string& archive_path, std::ostream* log,
                     const PackageLimits* limits) const {
  std::ostream& out = log ? *log : std::cout;
  files::LinkPolicy links;
  char real_root[PATH_MAX];
  if (::realpath(RootDir().empty() ? "." : RootDir().c_str(), real_root) != nullptr) {
    links.real_roots.emplace_back(real_root);
  }
  auto root = files::AbsPath(RootDir());
  links.skipped = [&](const std::string& link) {
    std::string shown = link;
    if (auto rel = root.ok() ? base::RelPath(*root, link) : root; rel.ok()) {
      shown = base::ToSlash(*rel);
    }
    out << "warning: " << base::EscapeControls(shown)
        << ": symbolic link leads outside the theme: skipped\n";
  };
  auto paths = FilePaths(&links);
  if (!paths.ok()) return paths.error();
  // Everything an install checks before writing is checked here before the archive exists.
  const PackageLimits bounds = limits ? *limits : PackageLimits();
  std::vector<Planned> planned;
  uint64_t bytes = 0;
  for (const std::string& path : *paths) {
    auto p = Plan(RootDir(), path);
    if (!p.ok()) return p.error();
    if (p->name.empty()) continue;
    bytes += static_cast<uint64_t>(p->st.st_size);
    planned.push_back(std::move(*p));
  }
  if (planned.size() + Directories().size() > bounds.max_entries) {
    return Error::New(
        "the theme has more files than an install accepts (theme_install."
        "max_entries: " +
        std::to_string(bounds.max_entries) + ")");
  }
  if (bytes > bounds.max_bytes) {
    return Error::New(
        "the theme's files are larger than an install accepts (theme_install."
        "max_bytes: " +
        std::to_string(bounds.max_bytes) + ")");
  }

  // Declared in this order so that the archive, which calls back into the sources and the file
  // until it is discarded, goes first.
  Failure failure;
  ArchiveFile file(archive_path, bounds.MaxFileBytes(), failure);
  std::deque<FileSource> sources;  // a deque never moves what it holds
  ZipWriter writer;
  Error err = file.Open();
  if (!err) err = writer.Open(file);
  if (err) return Error::Wrap(err, "create theme archive " + Quote(archive_path));
  err = AddDirectories(writer, *this);
  for (size_t i = 0; i < planned.size() && !err; ++i) {
    FileSource& source = sources.emplace_back(planned[i].full, planned[i].name, out, failure);
    err = writer.AddFile(planned[i].name, source, planned[i].st, planned[i].full);
  }
  if (err) return err;
  if (Error e = writer.Finish()) {
    if (failure.err) return failure.err;
    return Error::Wrap(e, "finalize theme archive " + Quote(archive_path));
  }
  if (Error e = file.Commit()) {
    return Error::Wrap(e, "close theme archive " + Quote(archive_path));
  }
  return Error();
}

}  // namespace quolm::templates::theme
