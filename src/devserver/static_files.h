// The development server's static file handler: maps a request target to a file below the
// served directory, a directory's index.html or listing, a redirect, or a refusal.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quolm::devserver {

struct StaticResponse {
  int status = 200;
  std::string content_type;
  std::string body;      // generated answers: listings and errors
  std::string location;  // redirects only
  // A served file's content, shared with the file cache.
  std::shared_ptr<const std::string> file;
  bool IsHtml() const { return content_type.rfind("text/html", 0) == 0; }
  std::string_view Body() const { return file ? std::string_view(*file) : body; }
};

// Answers a GET for `target` (the request target as received: path and query, still
// percent-encoded) from the directory `root`:
// - a file is served with the type of its extension, else the type sniffed from its content;
//   contents are kept in a process-wide cache while the file's identity (device, inode,
//   modification time, size) stays the same, so a file replaced by a rebuild is read again;
// - a directory gets its index.html, else a listing; without a trailing slash it is
//   redirected (301) to the path with one, and ".../index.html" is redirected to ".../";
// - 404 when nothing is there (also while `root` does not exist);
// - 403 for paths that would leave `root`: ".." segments, encoded "/" or "\" or NUL,
//   backslashes, or symbolic links that lead outside it (the kernel resolves every path
//   beneath `root`, so absolute links are refused too); 400 for bad percent escapes.
StaticResponse ServeStatic(const std::string& root, std::string_view target);

}  // namespace quolm::devserver
