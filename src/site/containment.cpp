#include "site/containment.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <unordered_map>

#include "base/controls.h"
#include "base/path.h"
#include "base/text.h"
#include "markdown/disk_cache.h"
#include "site/log.h"

namespace quolm::site {

namespace {

bool RealPath(const std::string& path, std::string* out) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return false;
  *out = buf;
  return true;
}

bool Below(std::string_view outer, std::string_view inner) {
  if (inner == outer) return true;
  if (outer == "/") return !inner.empty() && inner.front() == '/';
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
         inner[outer.size()] == '/';
}

}  // namespace

base::Error ValidateBuildId(std::string_view id) {
  if (id.empty() || id == "." || id == ".." ||
      id.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return base::Error::New("invalid build id " + base::Quote(id) +
                            ": it must be one path segment");
  }
  // The identifier is printed in every build's log and names a directory that tools list.
  if (base::HasControls(id)) {
    return base::Error::New("invalid build id " + base::Quote(id) +
                            ": it must not contain control characters");
  }
  if (base::AsciiLowerCase(id) == markdown::kCacheDirName) {
    return base::Error::New("invalid build id " + base::Quote(id) +
                            ": the name is reserved for the conversion cache");
  }
  return base::Error();
}

bool RealPathInside(const std::string& root, const std::string& path) {
  // Most often `path` lies lexically below `root` and no link sits between them: a look at
  // each element below the root decides, without resolving the root's own ancestors for every
  // output file. An element that is a link takes the full check below.
  if (base::IsAbsPath(root) && base::IsAbsPath(path) && root != "/" &&
      path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
      path[root.size()] == '/' && base::CleanPath(path) == path && base::CleanPath(root) == root) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) return true;  // nothing exists yet
    bool link = false;
    // Each directory between the root and the file itself; the file is replaced by the
    // rename that writes it, never followed.
    for (size_t slash = path.find('/', root.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      if (::lstat(path.substr(0, slash).c_str(), &st) != 0) return true;  // deeper: none
      if (S_ISLNK(st.st_mode)) {
        link = true;
        break;
      }
    }
    if (!link) return true;
  }
  std::string real_root;
  if (!RealPath(root, &real_root)) return true;  // nothing exists yet: nothing can lead out
  // The deepest existing ancestor decides: a link there (or above it) may lead anywhere. A
  // link as the output file itself is replaced by the rename that writes it, never followed.
  std::string existing = path;
  struct stat st {};
  if (::lstat(existing.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) existing = base::DirPath(path);
  while (::lstat(existing.c_str(), &st) != 0) {
    std::string parent = base::DirPath(existing);
    if (parent == existing) return true;
    existing = parent;
  }
  std::string real;
  if (!RealPath(existing, &real)) return false;
  return Below(real_root, real);
}

bool PathWithin(const std::string& outer, const std::string& inner) {
  if (Below(base::CleanPath(outer), base::CleanPath(inner))) return true;
  std::string real_outer, real_inner;
  return RealPath(outer, &real_outer) && RealPath(inner, &real_inner) &&
         Below(real_outer, real_inner);
}

base::Error CheckOutputCollisions(const std::vector<std::pair<std::string, std::string>>& outputs) {
  std::unordered_map<std::string_view, std::string_view> seen;
  for (const auto& [source, output] : outputs) {
    auto [it, fresh] = seen.emplace(output, source);
    // Index and page files of one directory share their public path by design.
    if (fresh || base::DirPath(it->second) == base::DirPath(source)) continue;
    return base::Error::New("pages " + base::Quote(it->second) + " and " + base::Quote(source) +
                            " are both written to " + base::Quote(output) + ": rename one of them");
  }
  return base::Error();
}

}  // namespace quolm::site
