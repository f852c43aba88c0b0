#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>

#include "base/path.h"
#include "base/text.h"
#include "templates/files/files.h"
#include "templates/theme/theme.h"

namespace quolm::templates::theme {

using base::Error;
using base::Quote;

namespace {

Error ZipError(zip_t* za) { return Error::New(zip_strerror(za)); }

Error Errno(int err) { return Error::New(std::strerror(err)); }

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

Error WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno(errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return Error();
}

// Reads a whole regular file; `path` is opened without blocking so that a file replaced by a
// FIFO since it was listed cannot stall the packaging.
struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) close(fd);
  }
};

// The archive is assembled in memory by libzip, then written to the file we created; libzip
// itself only writes archives by renaming a temporary file over the target.
class ZipWriter {
 public:
  ~ZipWriter() {
    if (za_ != nullptr) zip_discard(za_);
    if (source_ != nullptr) zip_source_free(source_);
  }

  Error Open() {
    zip_error_t ze;
    zip_error_init(&ze);
    source_ = zip_source_buffer_create(nullptr, 0, 0, &ze);
    if (source_ == nullptr) {
      Error err = Error::New(zip_error_strerror(&ze));
      zip_error_fini(&ze);
      return err;
    }
    za_ = zip_open_from_source(source_, ZIP_TRUNCATE, &ze);
    if (za_ == nullptr) {
      Error err = Error::New(zip_error_strerror(&ze));
      zip_error_fini(&ze);
      return err;
    }
    // The archive owns one reference; ours keeps the buffer readable after zip_close.
    zip_source_keep(source_);
    zip_error_fini(&ze);
    return Error();
  }

  zip_t* archive() { return za_; }

  // Writes the central directory and copies the archive's bytes to `fd`.
  Error Finish(int fd) {
    if (za_ == nullptr) return Error();
    if (zip_close(za_) != 0) {
      Error err = ZipError(za_);
      zip_discard(za_);
      za_ = nullptr;
      return err;
    }
    za_ = nullptr;
    if (zip_source_open(source_) != 0)
      return Error::New(zip_error_strerror(zip_source_error(source_)));
    std::string buf(1 << 16, '\0');
    Error err;
    while (true) {
      zip_int64_t n = zip_source_read(source_, buf.data(), buf.size());
      if (n < 0) {
        err = Error::New(zip_error_strerror(zip_source_error(source_)));
        break;
      }
      if (n == 0) break;
      if ((err = WriteAll(fd, buf.data(), static_cast<size_t>(n)))) break;
    }
    zip_source_close(source_);
    return err;
  }

 private:
  zip_source_t* source_ = nullptr;
  zip_t* za_ = nullptr;
};

}  // namespace

Error Theme::Archive(const std::string& archive_path, std::ostream* log) const {
  std::ostream& out = log ? *log : std::cout;
  auto paths = FilePaths();
  if (!paths.ok()) return paths.error();

  int fd = open(archive_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return Error::Wrap(base::PathError("open", archive_path, errno),
                       "create theme archive " + Quote(archive_path));
  }
  ZipWriter writer;
  Error failure = writer.Open();
  if (failure) failure = Error::Wrap(failure, "create theme archive " + Quote(archive_path));
  zip_t* za = writer.archive();
  std::string root = RootDir();

  // Directory entries first, one per distinct directory, existing or not.
  std::set<std::string, std::less<>> dirs_added;
  if (!failure) {
    auto abs_root = files::AbsPath(root);
    if (!abs_root.ok()) failure = abs_root.error();
    for (const std::string& dir : Directories()) {
      if (failure) break;
      auto abs_dir = files::AbsPath(dir);
      if (!abs_dir.ok()) {
        failure = abs_dir.error();
        break;
      }
      auto rel = base::RelPath(*abs_root, *abs_dir);
      if (!rel.ok()) {
        failure = rel.error();
        break;
      }
      std::string name = base::ToSlash(*rel) + "/";
      if (!dirs_added.insert(name).second) continue;
      zip_int64_t idx = zip_dir_add(za, name.c_str(), ZIP_FL_ENC_GUESS);
      if (idx < 0 || zip_set_file_compression(za, idx, ZIP_CM_STORE, 0) != 0 ||
          zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX,
                                           static_cast<zip_uint32_t>(S_IFDIR | 0755) << 16) != 0) {
        failure = Error::Wrap(ZipError(za), "create directory entry " + Quote(name));
      }
    }
  }

  for (const std::string& path : failure ? std::vector<std::string>{} : *paths) {
    auto name = EntryName(path);
    if (!name.ok()) {
      failure = name.error();
      break;
    }
    if (name->empty()) continue;
    std::string full = base::FromSlash(base::JoinPath(root, *name));
    struct stat st {};
    if (stat(full.c_str(), &st) != 0) {
      failure = Error::Wrap(base::PathError("stat", full, errno), "stat theme file " + Quote(full));
      break;
    }
    if (!S_ISREG(st.st_mode)) {
      failure = Error::New("build zip header for " + Quote(full) + ": not a regular file");
      break;
    }
    zip_source_t* empty = zip_source_buffer(za, nullptr, 0, 0);
    zip_int64_t idx =
        empty == nullptr ? -1 : zip_file_add(za, name->c_str(), empty, ZIP_FL_ENC_GUESS);
    if (idx < 0) {
      if (empty != nullptr) zip_source_free(empty);
      failure = Error::Wrap(ZipError(za), "create zip entry " + Quote(*name));
      break;
    }
    OpenFile file;
    file.fd = open(full.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file.fd < 0) {
      failure = Error::Wrap(base::PathError("open", full, errno), "open theme file " + Quote(full));
      break;
    }
    out << "file " << Quote(*name) << " writing\n";
    // Our own buffer, freed by libzip once the archive is written.
    size_t cap = static_cast<size_t>(std::max<off_t>(st.st_size, 0)) + 1;
    char* data = static_cast<char*>(std::malloc(cap));
    size_t size = 0;
    while (data != nullptr) {
      if (size == cap) {
        char* grown = static_cast<char*>(std::realloc(data, cap * 2));
        if (grown == nullptr) {
          failure = Error::Wrap(Errno(ENOMEM), "write zip entry " + Quote(*name));
          break;
        }
        data = grown;
        cap *= 2;
      }
      ssize_t n = read(file.fd, data + size, cap - size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure =
            Error::Wrap(base::PathError("read", full, errno), "write zip entry " + Quote(*name));
        break;
      }
      if (n == 0) break;
      size += static_cast<size_t>(n);
    }
    if (data == nullptr && !failure) {
      failure = Error::Wrap(Errno(ENOMEM), "write zip entry " + Quote(*name));
    }
    if (!failure && size == 0) {
      // libzip does not take ownership of the buffer of an empty source.
      std::free(data);
      data = nullptr;
    }
    zip_source_t* content = failure ? nullptr : zip_source_buffer(za, data, size, data != nullptr);
    if (!failure && (content == nullptr || zip_file_replace(za, idx, content, 0) != 0)) {
      if (content != nullptr)
        zip_source_free(content);
      else
        std::free(data);
      failure = Error::Wrap(ZipError(za), "write zip entry " + Quote(*name));
      break;
    }
    if (failure) {
      std::free(data);
      break;
    }
    if (zip_set_file_compression(za, idx, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_mtime(za, idx, st.st_mtime, 0) != 0 ||
        zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(st.st_mode & 0xFFFF) << 16) !=
            0) {
      failure = Error::Wrap(ZipError(za), "build zip header for " + Quote(full));
      break;
    }
    int fd_to_close = file.fd;
    file.fd = -1;
    if (close(fd_to_close) != 0) {
      failure =
          Error::Wrap(base::PathError("close", full, errno), "close theme file " + Quote(full));
      break;
    }
    out << "file " << Quote(*name) << " written (" << size << " bytes)\n";
  }

  // Finish and close on every exit; after a failure their own errors are not reported.
  Error finished = writer.Finish(fd);
  Error closed = close(fd) == 0 ? Error() : base::PathError("close", archive_path, errno);
  if (failure) return failure;
  if (finished) return Error::Wrap(finished, "finalize theme archive " + Quote(archive_path));
  if (closed) return Error::Wrap(closed, "close theme archive " + Quote(archive_path));
  return Error();
}

}  // namespace quolm::templates::theme
