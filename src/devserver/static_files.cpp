#include "devserver/static_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/path.h"
#include "base/url.h"
#include "devserver/mime_types.h"
#include "devserver/sniff.h"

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

// The canonical form of a path with every link resolved; empty when it does not exist.
std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

bool Inside(const std::string& real, const std::string& root) {
  return real == root || (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
                          (root == "/" || real[root.size()] == '/'));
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

StaticResponse Listing(const std::string& dir, const std::string& url_path) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) name += "/";
      names.push_back(std::move(name));
    }
    ::closedir(d);
  } else {
    return NotFound();
  }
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

StaticResponse File(const std::string& path, const struct stat& st) {
  auto entry = Cache().Find(path, st);
  if (!entry) {
    auto content = base::ReadFile(path);
    if (!content.ok()) {
      return content.error().Is(base::ErrNotExist()) ? NotFound() : Forbidden();
    }
    auto fresh = std::make_shared<FileCache::Entry>();
    fresh->type = TypeByExtension(base::ExtPath(path));
    if (fresh->type.empty()) fresh->type = std::string(SniffContentType(*content));
    fresh->content = std::make_shared<const std::string>(std::move(*content));
    // Only what was read under the identity seen is cached: a file replaced in between is
    // served this once and read again next time.
    fresh->dev = st.st_dev;
    fresh->ino = st.st_ino;
    fresh->mtime_ns = FileCache::MtimeNs(st);
    fresh->size = st.st_size;
    struct stat now {};
    if (::stat(path.c_str(), &now) == 0 && FileCache::Same(*fresh, now) &&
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

  std::string real_root = RealPath(root);
  if (real_root.empty()) return NotFound();
  std::string local = real_root;
  for (const auto& s : segments) local += "/" + s;
  std::string real = RealPath(local);
  if (real.empty()) return NotFound();
  if (!Inside(real, real_root)) return Forbidden();

  struct stat st {};
  if (::stat(real.c_str(), &st) != 0) return NotFound();
  if (S_ISDIR(st.st_mode)) {
    if (!trailing_slash) {
      return Redirect(canonical + (segments.empty() ? "" : "/") + query);
    }
    std::string index = RealPath(real + "/index.html");
    struct stat ist {};
    if (!index.empty() && ::stat(index.c_str(), &ist) == 0 && S_ISREG(ist.st_mode)) {
      if (!Inside(index, real_root)) return Forbidden();
      return File(index, ist);
    }
    return Listing(real, segments.empty() ? "/" : canonical + "/");
  }
  if (!S_ISREG(st.st_mode)) return Forbidden();
  if (trailing_slash) return NotFound();
  return File(real, st);
}

}  // namespace quolm::devserver
