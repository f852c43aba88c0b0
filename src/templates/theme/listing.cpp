/*
 * Collects the relative paths of entries in a directory tree that are not directories and whose
 * name a predicate accepts. Both listing functions give Walk a predicate and an output vector that
 * the recursion shares; after an error the partial list is dropped. IsWithin stands apart and
 * compares path text without touching the disk.
 */
#include "templates/theme/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/fold.h"
#include "base/path.h"

namespace quolm::templates::theme {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

using Keep = std::function<bool(std::string_view name)>;

base::Error Walk(const std::string& abs, const std::string& rel, const Keep& keep,
                 std::vector<std::string>& out) {
  std::unique_ptr<DIR, DirCloser> d(::opendir(abs.c_str()));
  if (d == nullptr) return base::PathError("open", abs, errno);
  std::vector<std::pair<std::string, bool>> entries;  // name, is a directory
  errno = 0;
  while (dirent* e = ::readdir(d.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    std::string path = base::JoinPath(abs, name);
    // lstat describes a link itself, so a link to a directory counts as a non-directory: it is
    // offered to `keep`, not entered.
    if (::lstat(path.c_str(), &st) != 0) return base::PathError("lstat", path, errno);
    entries.emplace_back(std::move(name), S_ISDIR(st.st_mode));
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, is_dir] : entries) {
    std::string child = rel.empty() ? name : rel + "/" + name;
    if (is_dir) {
      if (base::Error err = Walk(base::JoinPath(abs, name), child, keep, out)) return err;
    } else if (keep(name)) {
      out.push_back(std::move(child));
    }
  }
  return base::Error();
}

}  // namespace

bool IsWithin(std::string_view root, std::string_view path) {
  // The separator test keeps "/a/bc" out of "/a/b", where index 4 holds 'c'. Root "/" needs its
  // own case: in "/x", index 1 is 'x', not a slash.
  return path == root || root == "/" ||
         (path.size() > root.size() && path.substr(0, root.size()) == root &&
          path[root.size()] == '/');
}

base::Result<std::vector<std::string>> ListConfigFiles(const std::string& dir) {
  std::vector<std::string> out;
  auto keep = [](std::string_view name) { return base::EqualFold(name, "theme.json"); };
  if (base::Error err = Walk(dir, "", keep, out)) return err;
  return out;
}

base::Result<std::vector<std::string>> ListNonDirectories(const std::string& dir,
                                                          const Keep& keep) {
  std::vector<std::string> out;
  struct stat st {};
  // Other stat failures fall through to Walk, which reports them if the directory cannot be
  // opened.
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) return out;
  if (base::Error err = Walk(dir, "", keep, out)) return err;
  return out;
}

}  // namespace quolm::templates::theme
