// A deployable file: one regular file below a deployment root, with its size, MIME type and
// SHA-256 hash computed together once on first request, and its MD5 ETag once on its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quolm::deployment {

// The MIME type of a path from its extension (case-insensitive) in the deployment table;
// "application/octet-stream" for anything else.
std::string MimetypeForPath(std::string_view path);

// A file opened read-only; closed when destroyed.
class FileReader {
 public:
  explicit FileReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();
  int fd() const { return fd_; }
  // Up to `size` bytes; 0 at the end of the file. Errors read "read PATH: reason".
  base::Result<size_t> Read(char* buffer, size_t size);

 private:
  int fd_;
  std::string path_;
};

// A handle to a deployable file; copies share the once-computed metadata and ETag, which any
// thread may ask for at any time.
class File {
 public:
  // Checks and records the file: "file root is invalid: ROOT", "invalid file path %q: %w",
  // "stat %q: %w", "symlinks are not supported: PATH", "path is not a regular file: PATH",
  // "file path is outside root: PATH is outside ROOT".
  static base::Result<File> Make(std::string_view root, std::string_view path);

  const std::string& Root() const;       // cleaned absolute deployment root
  const std::string& LocalPath() const;  // cleaned absolute path
  const std::string& RelPath() const;    // relative to the root, "/" separators
  base::Result<std::unique_ptr<FileReader>> Open() const;

  // Size, MIME type and hash come from one read of the file; each returns the metadata error
  // when that read failed.
  base::Result<int64_t> Size() const;
  base::Result<std::string> Mimetype() const;
  base::Result<std::string> Hash() const;  // lowercase hex SHA-256
  // Lowercase hex MD5 of the content (no quotes), from a second read on first request.
  base::Result<std::string> ETag() const;

 private:
  struct State;
  // Computes size, MIME type and hash on the first call; later calls wait for it.
  const State& Metadata() const;
  std::shared_ptr<State> state_;
};

}  // namespace quolm::deployment
