#include "devserver/static_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/path.h"
#include "base/sniff.h"
#include "base/url.h"
#include "devserver/mime_types.h"

namespace quolm::devserver {

namespace {

StaticResponse Plain(int status, std::string text) {
  return {status, "text/plain; charset=utf-8", std::move(text) + "\n", ""};
}

StaticResponse NotFound() { return Plain(404, "404 page not found"); }
StaticResponse Forbidden() { return Plain(403, "403 forbidden"); }

StaticResponse Redirect(std::string location) {
  return {301, "text/html; charset=utf-8", "", std::move(location)};
}

// True when `raw` holds the percent escape of the byte whose lower-case hex digits are `hex`.
bool ContainsEncoded(std::string_view raw, std::string_view hex) {
  for (size_t i = raw.find('%'); i != std::string_view::npos && i + 2 < raw.size();
       i = raw.find('%', i + 1)) {
    if ((raw[i + 1] | 0x20) == hex[0] && (raw[i + 2] | 0x20) == hex[1]) return true;
  }
  return false;
}

// An owned file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens `rel` below the directory `root_fd`; the kernel refuses (EXDEV) any resolution that
// would leave it: "..", absolute paths, and symbolic links that point outside (or that are
// absolute). Without blocking on a FIFO.
Fd OpenBeneath(int root_fd, const std::string& rel) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EINTR) return Fd(static_cast<int>(fd));
  }
}

StaticResponse OpenFailure(int err) {
  return err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG ? NotFound() : Forbidden();
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

StaticResponse Listing(const Fd& dir, const std::string& url_path) {
  std::vector<std::string> names;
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
    if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) name += "/";
    names.push_back(std::move(name));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  std::string body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Index of " +
                     HtmlEscape(url_path) + "</title></head>\n<body>\n<pre>\n";
  for (const auto& name : names) {
    bool is_dir = name.back() == '/';
    std::string href = base::PathEscape(is_dir ? name.substr(0, name.size() - 1) : name);
    if (is_dir) href += "/";
    // "./" keeps a name with a colon from reading as a URL scheme.
    body += "<a href=\"./" + HtmlEscape(href) + "\">" + HtmlEscape(name) + "</a>\n";
  }
  body += "</pre>\n</body></html>\n";
  return {200, "text/html; charset=utf-8", std::move(body), ""};
}

// File contents by path, valid while the file keeps its identity. Build outputs are replaced
// through new files, so a rebuilt file never matches its old entry.
class FileCache {
 public:
  struct Entry {
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t mtime_ns = 0;
    int64_t size = 0;
    std::shared_ptr<const std::string> content;
    std::string type;
  };

  // The entry for `path` as `st` describes it now, when cached.
  std::shared_ptr<const Entry> Find(const std::string& path, const struct stat& st) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(path);
    if (it == entries_.end() || !Same(*it->second, st)) return nullptr;
    return it->second;
  }

  void Put(const std::string& path, std::shared_ptr<const Entry> entry) {
    std::lock_guard lock(mu_);
    auto& slot = entries_[path];
    if (slot) bytes_ -= slot->size;
    bytes_ += entry->size;
    slot = std::move(entry);
    // A development site fits many times over; past the bound everything is dropped at once.
    if (bytes_ > kMaxBytes) {
      entries_.clear();
      bytes_ = 0;
    }
  }

  static bool Same(const Entry& e, const struct stat& st) {
    return e.dev == st.st_dev && e.ino == st.st_ino && e.mtime_ns == MtimeNs(st) &&
           e.size == st.st_size;
  }
  static int64_t MtimeNs(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }

 private:
  static constexpr int64_t kMaxBytes = int64_t{512} << 20;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<const Entry>> entries_;
  int64_t bytes_ = 0;
};

FileCache& Cache() {
  static auto* cache = new FileCache();
  return *cache;
}

// The whole content of an open file.
base::Result<std::string> ReadAll(const Fd& fd, const std::string& path, int64_t size_hint) {
  std::string data;
  data.reserve(static_cast<size_t>(std::max<int64_t>(size_hint, 0)));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::PathError("read", path, errno);
    if (n == 0) return data;
    data.append(buf, static_cast<size_t>(n));
  }
}

StaticResponse File(const Fd& fd, const struct stat& st, const std::string& path) {
  auto entry = Cache().Find(path, st);
  if (!entry) {
    auto content = ReadAll(fd, path, st.st_size);
    if (!content.ok()) return Forbidden();
    auto fresh = std::make_shared<FileCache::Entry>();
    fresh->type = TypeByExtension(base::ExtPath(path));
    if (fresh->type.empty()) fresh->type = std::string(base::SniffContentType(*content));
    fresh->content = std::make_shared<const std::string>(std::move(*content));
    fresh->dev = st.st_dev;
    fresh->ino = st.st_ino;
    fresh->mtime_ns = FileCache::MtimeNs(st);
    fresh->size = st.st_size;
    // Only what was read under the identity seen is cached: a file rewritten in place while
    // it was read is served this once and read again next time.
    struct stat now {};
    if (::fstat(fd.get(), &now) == 0 && FileCache::Same(*fresh, now) &&
        static_cast<int64_t>(fresh->content->size()) == now.st_size) {
      Cache().Put(path, fresh);
    }
    entry = std::move(fresh);
  }
  StaticResponse r;
  r.content_type = entry->type;
  r.file = entry->content;
  return r;
}

}  // namespace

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
  for (size_t start = 1; start <= path.size();) {
    size_t end = std::min(path.find('/', start), path.size());
    std::string_view segment = path.substr(start, end - start);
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
  if (!segments.empty() && segments.back() == "index.html" && !trailing_slash) {
    return Redirect(canonical.substr(0, canonical.size() - std::string("index.html").size()) +
                    query);
  }

  Fd root_fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root_fd.get() < 0) return NotFound();
  std::string rel = ".";
  for (const auto& s : segments) rel += "/" + s;
  Fd fd = OpenBeneath(root_fd.get(), rel);
  if (fd.get() < 0) return OpenFailure(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return NotFound();
  // Cache keys name the file by the served directory and the request's path below it.
  std::string key = root + "/" + rel;
  if (S_ISDIR(st.st_mode)) {
    if (!trailing_slash) {
      return Redirect(canonical + (segments.empty() ? "" : "/") + query);
    }
    Fd index = OpenBeneath(root_fd.get(), rel + "/index.html");
    struct stat ist {};
    if (index.get() >= 0 && ::fstat(index.get(), &ist) == 0 && S_ISREG(ist.st_mode)) {
      return File(index, ist, key + "/index.html");
    }
    if (index.get() < 0 && errno != ENOENT) return OpenFailure(errno);
    return Listing(fd, segments.empty() ? "/" : canonical + "/");
  }
  if (!S_ISREG(st.st_mode)) return Forbidden();
  if (trailing_slash) return NotFound();
  return File(fd, st, key);
}

}  // namespace quolm::devserver
