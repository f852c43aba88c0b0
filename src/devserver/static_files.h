// The development server's static file handler: maps a request target to a file below the
// served directory, a directory's index.html or listing, a redirect, or a refusal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace quolm::devserver {

// An owned file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();
  int get() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

struct StaticResponse {
  int status = 200;
  std::string content_type;
  std::string body;      // generated answers: listings and errors
  std::string location;  // redirects only
  // A served file, open for reading, and its size when it was opened; the content is sent
  // from the descriptor and never held whole.
  FileDescriptor file;
  int64_t size = 0;
  bool IsHtml() const { return content_type.rfind("text/html", 0) == 0; }
  bool HasFile() const { return file.get() >= 0; }
};

// Up to `limit` bytes of the open file `fd`, from its start.
base::Result<std::string> ReadPrefix(int fd, int64_t limit);

// Answers a GET for `target` (the request target as received: path and query, still
// percent-encoded) from the directory `root`:
// - a file is served with the type of its extension, else the type sniffed from its first
//   bytes; the answer holds the open file, so a file a rebuild replaces meanwhile is served
//   whole as it was when opened;
// - a directory gets its index.html, else a listing; without a trailing slash it is
//   redirected (301) to the path with one, and ".../index.html" is redirected to ".../";
// - 404 when nothing is there (also while `root` does not exist): the root's 404.html when it
//   has one, else a line of text;
// - 403 for paths that would leave `root`: ".." segments, encoded "/" or "\" or NUL,
//   backslashes, or symbolic links that lead outside it (the kernel resolves every path
//   beneath `root`, so absolute links are refused too); 400 for bad percent escapes.
StaticResponse ServeStatic(const std::string& root, std::string_view target);

}  // namespace quolm::devserver
