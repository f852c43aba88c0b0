/*
 * Turns one request target into one StaticResponse. ServeStatic cuts off the query, refuses
 * encoded separators, splits the decoded path into clean segments and opens the result below the
 * root through OpenBeneath. What the opened descriptor turns out to be then decides the answer: a
 * redirect, a directory's index page or listing, a file, or an error. Type and size are taken from
 * the descriptor and not from the path, so they describe the very file that is sent even when a
 * rebuild swaps the path meanwhile. No state is kept between requests.
 */
#include "devserver/static_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "base/html_escape.h"
#include "base/media_types.h"
#include "base/path.h"
#include "base/sniff.h"
#include "base/url.h"

namespace quolm::devserver {

namespace {

StaticResponse Plain(int status, std::string text) {
  StaticResponse r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(text) + "\n";
  return r;
}

StaticResponse NotFound() { return Plain(404, "404 page not found"); }
StaticResponse Forbidden() { return Plain(403, "403 forbidden"); }

StaticResponse Redirect(std::string location) {
  StaticResponse r;
  r.status = 301;
  r.content_type = "text/html; charset=utf-8";
  r.location = std::move(location);
  return r;
}

// True when `raw` holds the percent escape of the byte whose lower-case hex digits are `hex`.
bool ContainsEncoded(std::string_view raw, std::string_view hex) {
  // Setting bit 0x20 folds upper-case letters and leaves digits alone, so "%2F" and "%2f" both
  // match "2f". An escape cut short by the end of the path is not matched here. "%252f" does not
  // match either: its escape is "%25", and the single decoding in ServeStatic leaves the plain
  // text "%2f".
  for (size_t i = raw.find('%'); i != std::string_view::npos && i + 2 < raw.size();
       i = raw.find('%', i + 1)) {
    if ((raw[i + 1] | 0x20) == hex[0] && (raw[i + 2] | 0x20) == hex[1]) return true;
  }
  return false;
}

// Opens `rel` below the directory `root_fd`; the kernel refuses (EXDEV) any resolution that
// would leave it: "..", absolute paths, and symbolic links that point outside (or that are
// absolute). Without blocking on a FIFO.
FileDescriptor OpenBeneath(int root_fd, const std::string& rel) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof how);
    // A failure yields -1 with errno still set. ServeStatic reads errno right afterwards to choose
    // between 404 and 403, so no other call may come in between.
    if (fd >= 0 || errno != EINTR) return FileDescriptor(static_cast<int>(fd));
  }
}

// Separates a path that names nothing (404) from one that is refused (403), such as EXDEV for a
// link leading outside the root or EACCES for an unreadable file.
bool Missing(int err) { return err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG; }

StaticResponse Listing(const FileDescriptor& dir, const std::string& url_path) {
  std::vector<std::string> names;
  // fdopendir takes over the descriptor it is given and closedir closes it, so it gets a
  // duplicate; the caller's FileDescriptor still closes its own.
  int copy = ::dup(dir.get());
  DIR* d = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (d == nullptr) {
    if (copy >= 0) ::close(copy);
    return NotFound();
  }
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // Flag 0 follows links, so a link to a directory gets the slash too. An entry that cannot be
    // examined is listed without one.
    if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) name += "/";
    names.push_back(std::move(name));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  std::string body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Index of " +
                     base::HtmlEscaped(url_path, base::HtmlEscape::kAnywhere) +
                     "</title></head>\n<body>\n<pre>\n";
  for (const auto& name : names) {
    bool is_dir = name.back() == '/';
    // The slash stays out of the escaping and is put back after it, so it remains a separator in
    // the link.
    std::string href = base::PathEscape(is_dir ? name.substr(0, name.size() - 1) : name);
    if (is_dir) href += "/";
    // "./" keeps a name with a colon from reading as a URL scheme.
    body += "<a href=\"./" + base::HtmlEscaped(href, base::HtmlEscape::kAnywhere) + "\">" +
            base::HtmlEscaped(name, base::HtmlEscape::kAnywhere) + "</a>\n";
  }
  body += "</pre>\n</body></html>\n";
  StaticResponse r;
  r.content_type = "text/html; charset=utf-8";
  r.body = std::move(body);
  return r;
}

StaticResponse File(FileDescriptor fd, const struct stat& st, const std::string& name) {
  StaticResponse r;
  r.content_type =
      base::MediaTypeByExtension(base::ExtPath(name), base::MediaTypeForm::kContentType);
  if (r.content_type.empty()) {
    // ReadPrefix reads by position, so sniffing leaves the descriptor's offset at the start for
    // the code that sends the content.
    auto head = ReadPrefix(fd.get(), static_cast<int64_t>(base::kSniffLength));
    if (!head.ok()) return Forbidden();
    r.content_type = std::string(base::SniffContentType(*head));
  }
  r.file = std::move(fd);
  r.size = st.st_size;
  return r;
}

// The site's own not-found page when its root has one.
StaticResponse NotFound(const FileDescriptor& root_fd) {
  FileDescriptor page = OpenBeneath(root_fd.get(), "404.html");
  struct stat st {};
  if (page.get() < 0 || ::fstat(page.get(), &st) != 0 || !S_ISREG(st.st_mode)) return NotFound();
  StaticResponse r = File(std::move(page), st, "404.html");
  r.status = 404;
  return r;
}

}  // namespace

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<std::string> ReadPrefix(int fd, int64_t limit) {
  std::string data;
  char buf[65536];
  while (static_cast<int64_t>(data.size()) < limit) {
    // Asks for what is still missing, at most one buffer: a limit of 100000 takes 65536 and then
    // 34464 bytes. Short reads just go round again, and a file that ends earlier stops the loop
    // with less than `limit`.
    size_t want = static_cast<size_t>(
        std::min<int64_t>(limit - static_cast<int64_t>(data.size()), sizeof buf));
    ssize_t n = ::pread(fd, buf, want, static_cast<off_t>(data.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Error::New(std::string("read: ") + std::strerror(errno));
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

StaticResponse ServeStatic(const std::string& root, std::string_view target) {
  std::string_view raw = target.substr(0, target.find_first_of("?#"));
  if (raw.empty() || raw[0] != '/') return Plain(400, "400 bad request");
  // Encoded separators and NUL would let one segment name a path of several.
  if (ContainsEncoded(raw, "2f") || ContainsEncoded(raw, "5c") || ContainsEncoded(raw, "00")) {
    return Forbidden();
  }
  auto decoded = base::PathUnescape(raw);
  if (!decoded.ok()) return Plain(400, "400 bad request");
  std::string_view path = *decoded;
  if (path.find('\\') != std::string_view::npos) return Forbidden();

  std::vector<std::string> segments;
  // Empty and "." segments vanish: "/a//./b/" gives "a" and "b". The last round may start at
  // path.size() and then sees an empty segment.
  for (size_t start = 1; start <= path.size();) {
    size_t end = std::min(path.find('/', start), path.size());
    std::string_view segment = path.substr(start, end - start);
    // Compared after decoding, so "%2e%2e" is refused as well.
    if (segment == "..") return Forbidden();
    if (!segment.empty() && segment != ".") segments.emplace_back(segment);
    start = end + 1;
  }
  bool trailing_slash = path.back() == '/';
  // The canonical URL path, escaped again, so a redirect can never point at another host.
  std::string canonical = "/";
  for (size_t i = 0; i < segments.size(); ++i) {
    canonical += base::PathEscape(segments[i]);
    if (i + 1 < segments.size()) canonical += "/";
  }
  std::string query(target.substr(raw.size()));
  // "/docs/index.html?x=1" goes to "/docs/?x=1", which gives each index page a single address.
  if (!segments.empty() && segments.back() == "index.html" && !trailing_slash) {
    return Redirect(canonical.substr(0, canonical.size() - std::string("index.html").size()) +
                    query);
  }

  // O_PATH is enough, because the descriptor only serves as the starting point for OpenBeneath.
  FileDescriptor root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root_fd.get() < 0) return NotFound();
  std::string rel = ".";
  for (const auto& s : segments) rel += "/" + s;
  FileDescriptor fd = OpenBeneath(root_fd.get(), rel);
  if (fd.get() < 0) return Missing(errno) ? NotFound(root_fd) : Forbidden();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return NotFound(root_fd);
  if (S_ISDIR(st.st_mode)) {
    if (!trailing_slash) {
      // Without segments `canonical` already ends in a slash: "/." goes to "/", while "/docs" goes
      // to "/docs/".
      return Redirect(canonical + (segments.empty() ? "" : "/") + query);
    }
    FileDescriptor index = OpenBeneath(root_fd.get(), rel + "/index.html");
    // Saved before fstat can overwrite it.
    int index_err = errno;
    struct stat ist {};
    if (index.get() >= 0 && ::fstat(index.get(), &ist) == 0 && S_ISREG(ist.st_mode)) {
      return File(std::move(index), ist, "index.html");
    }
    // Only an absent index leads to the listing; one that exists but cannot be opened, say a link
    // leading outside, is refused. An index.html that opens but is no regular file also ends in
    // the listing.
    if (index.get() < 0 && index_err != ENOENT) {
      return Missing(index_err) ? NotFound(root_fd) : Forbidden();
    }
    return Listing(fd, segments.empty() ? "/" : canonical + "/");
  }
  if (!S_ISREG(st.st_mode)) return Forbidden();
  // Served under a trailing slash, a page would have its relative links resolved one level too
  // deep.
  if (trailing_slash) return NotFound(root_fd);
  return File(std::move(fd), st, rel);
}

}  // namespace quolm::devserver
