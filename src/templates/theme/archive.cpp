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
#include "base/text.h"
#include "templates/files/files.h"
#include "templates/theme/theme.h"

namespace quolm::templates::theme {

using base::Error;
using base::Quote;

namespace {

Error ZipError(zip_t* za) { return Error::New(zip_strerror(za)); }

Error SourceError(zip_source_t* source) {
  return Error::New(zip_error_strerror(zip_source_error(source)));
}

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

// The whole content of an open file descriptor.
base::Result<std::string> ReadAll(int fd, const std::string& path, size_t size_hint) {
  std::string data;
  data.reserve(size_hint);
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::PathError("read", path, errno);
    if (n == 0) return data;
    data.append(buf, static_cast<size_t>(n));
  }
}

// A ZIP archive assembled in memory. The library reads entry contents only when the archive
// is closed, so the writer owns every content buffer until then.
class ZipWriter {
 public:
  ZipWriter() = default;
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  ~ZipWriter() {
    if (za_ != nullptr) zip_discard(za_);
    if (source_ != nullptr) zip_source_free(source_);
  }

  Error Open() {
    zip_error_t ze;
    zip_error_init(&ze);
    source_ = zip_source_buffer_create(nullptr, 0, 0, &ze);
    if (source_ != nullptr) za_ = zip_open_from_source(source_, ZIP_TRUNCATE, &ze);
    Error err = za_ == nullptr ? Error::New(zip_error_strerror(&ze)) : Error();
    zip_error_fini(&ze);
    // The archive takes one reference; ours keeps the bytes readable after it is closed.
    if (!err) zip_source_keep(source_);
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

  // An entry without content yet; SetContent fills it.
  base::Result<zip_uint64_t> AddEntry(const std::string& name) {
    zip_source_t* empty = zip_source_buffer(za_, nullptr, 0, 0);
    zip_int64_t idx =
        empty == nullptr ? -1 : zip_file_add(za_, name.c_str(), empty, ZIP_FL_ENC_GUESS);
    if (idx < 0) {
      if (empty != nullptr) zip_source_free(empty);
      return Error::Wrap(ZipError(za_), "create zip entry " + Quote(name));
    }
    return static_cast<zip_uint64_t>(idx);
  }

  // Deflated content with the file's modification time and mode.
  Error SetContent(zip_uint64_t idx, std::string content, const struct stat& st,
                   const std::string& name, const std::string& full) {
    const std::string& owned = contents_.emplace_back(std::move(content));
    zip_source_t* source = zip_source_buffer(za_, owned.data(), owned.size(), 0);
    if (source == nullptr || zip_file_replace(za_, idx, source, 0) != 0) {
      if (source != nullptr) zip_source_free(source);
      return Error::Wrap(ZipError(za_), "write zip entry " + Quote(name));
    }
    if (zip_set_file_compression(za_, idx, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_mtime(za_, idx, st.st_mtime, 0) != 0 || !SetMode(idx, st.st_mode)) {
      return Error::Wrap(ZipError(za_), "build zip header for " + Quote(full));
    }
    return Error();
  }

  // Writes the central directory, then the archive's bytes to `file`.
  Error Finish(base::AtomicFile& file) {
    zip_t* za = std::exchange(za_, nullptr);
    if (zip_close(za) != 0) {
      Error err = ZipError(za);
      zip_discard(za);
      return err;
    }
    if (zip_source_open(source_) != 0) return SourceError(source_);
    std::string buf(1 << 16, '\0');
    Error err;
    while (!err) {
      zip_int64_t n = zip_source_read(source_, buf.data(), buf.size());
      if (n <= 0) {
        if (n < 0) err = SourceError(source_);
        break;
      }
      err = file.Write(std::string_view(buf.data(), static_cast<size_t>(n)));
    }
    zip_source_close(source_);
    return err;
  }

 private:
  bool SetMode(zip_uint64_t idx, mode_t mode) {
    return zip_file_set_external_attributes(za_, idx, 0, ZIP_OPSYS_UNIX,
                                            static_cast<zip_uint32_t>(mode & 0xFFFF) << 16) == 0;
  }

  zip_source_t* source_ = nullptr;
  zip_t* za_ = nullptr;
  std::deque<std::string> contents_;  // a deque never moves the strings it holds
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

// One deflated entry for the theme file at `path` (relative to `root`).
Error AddFile(ZipWriter& writer, const std::string& root, const std::string& path,
              std::ostream& log) {
  auto name = EntryName(path);
  if (!name.ok() || name->empty()) return name.ok() ? Error() : name.error();
  std::string full = base::FromSlash(base::JoinPath(root, *name));
  struct stat st {};
  if (::stat(full.c_str(), &st) != 0) {
    return Error::Wrap(base::PathError("stat", full, errno), "stat theme file " + Quote(full));
  }
  if (!S_ISREG(st.st_mode)) {
    return Error::New("build zip header for " + Quote(full) + ": not a regular file");
  }
  auto idx = writer.AddEntry(*name);
  if (!idx.ok()) return idx.error();
  // Opened without blocking, so that a file replaced by a FIFO since it was listed cannot
  // stall the packaging.
  int fd = ::open(full.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return Error::Wrap(base::PathError("open", full, errno), "open theme file " + Quote(full));
  }
  log << "file " << Quote(*name) << " writing\n";
  auto content = ReadAll(fd, full, static_cast<size_t>(st.st_size));
  if (::close(fd) != 0 && content.ok()) {
    return Error::Wrap(base::PathError("close", full, errno), "close theme file " + Quote(full));
  }
  if (!content.ok()) return Error::Wrap(content.error(), "write zip entry " + Quote(*name));
  size_t size = content->size();
  if (Error err = writer.SetContent(*idx, std::move(*content), st, *name, full)) return err;
  log << "file " << Quote(*name) << " written (" << size << " bytes)\n";
  return Error();
}

}  // namespace

Error Theme::Archive(const std::string& archive_path, std::ostream* log) const {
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
  // Written beside the target and renamed over it once complete: a failure leaves no file.
  base::AtomicFile file;
  ZipWriter writer;
  Error err = file.Open(archive_path, 0666);
  if (!err) err = writer.Open();
  if (err) return Error::Wrap(err, "create theme archive " + Quote(archive_path));
  err = AddDirectories(writer, *this);
  for (size_t i = 0; i < paths->size() && !err; ++i) {
    err = AddFile(writer, RootDir(), (*paths)[i], out);
  }
  if (err) return err;
  if (Error e = writer.Finish(file)) {
    return Error::Wrap(e, "finalize theme archive " + Quote(archive_path));
  }
  if (Error e = file.Commit(true)) {
    return Error::Wrap(e, "close theme archive " + Quote(archive_path));
  }
  return Error();
}

}  // namespace quolm::templates::theme
