#include "devserver/watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "base/path.h"
#include "base/tempfile.h"
#include "base/text.h"
#include "templates/files/files.h"

namespace quolm::devserver {

namespace {

constexpr std::array<std::string_view, 3> kDependencyDirs = {"node_modules", "bower_components",
                                                             "jspm_packages"};

// Slash-separated, without "./" in front or "/" at the end.
std::string NormalRelative(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  while (path.starts_with("./")) path.erase(0, 2);
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path == "." ? std::string() : path;
}

bool Within(std::string_view rel, std::string_view dir) {
  return dir.empty() || rel == dir ||
         (rel.size() > dir.size() && rel.starts_with(dir) && rel[dir.size()] == '/');
}

std::string_view LastElement(std::string_view rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

std::string Child(const std::string& dir_rel, std::string_view name) {
  return dir_rel.empty() ? std::string(name) : dir_rel + "/" + std::string(name);
}

WatchRule Normalized(WatchRule rule) {
  rule.builds_dir = NormalRelative(std::move(rule.builds_dir));
  for (std::string& dir : rule.read_dirs) dir = NormalRelative(std::move(dir));
  return rule;
}

}  // namespace

bool WatchRule::Walks(std::string_view rel) const {
  if (rel.empty() || rel.front() == '.') return false;
  if (!builds_dir.empty() && Within(rel, builds_dir)) return false;
  std::string_view name = LastElement(rel);
  if (base::IsTempName(name)) return false;
  if (std::find(kDependencyDirs.begin(), kDependencyDirs.end(), name) == kDependencyDirs.end()) {
    return true;
  }
  return std::any_of(read_dirs.begin(), read_dirs.end(),
                     [&](const std::string& dir) { return Within(rel, dir); });
}

bool WatchRule::Counts(std::string_view dir_rel, std::string_view name) const {
  if (dir_rel.empty() && name.starts_with(".")) return false;
  return !base::IsTempName(name);
}

WatchRule RuleFor(const site::Website& website) {
  WatchRule rule{website.RootDir(), website.BuildsDirName(), {}};
  auto root = templates::files::AbsPath(rule.root);
  std::vector<std::string> dirs = {website.ContentDirPath(), website.DataDirPath(),
                                   website.StaticDirPath(), website.PluginsDirPath()};
  if (website.theme && website.theme->uri()) {
    for (std::string& dir : website.theme->Directories()) dirs.push_back(std::move(dir));
  }
  for (const std::string& dir : dirs) {
    auto abs = templates::files::AbsPath(base::ToSlash(dir));
    if (!root.ok() || !abs.ok()) continue;
    auto rel = base::RelPath(*root, *abs);
    if (!rel.ok()) continue;
    std::string clean = NormalRelative(base::ToSlash(*rel));
    if (clean == ".." || clean.starts_with("../")) continue;
    rule.read_dirs.push_back(std::move(clean));
  }
  return Normalized(std::move(rule));
}

base::Error WalkWatched(const WatchRule& rule, const std::string& start,
                        std::vector<std::string>* files, std::vector<std::string>* dirs) {
  auto abs_root = templates::files::AbsPath(rule.root);
  if (!abs_root.ok()) return abs_root.error();
  struct stat st {};
  if (::stat(abs_root->c_str(), &st) != 0) {
    if (errno == ENOENT) return base::Error();
    return base::PathError("stat", *abs_root, errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    return base::Error::New("file root " + base::Quote(*abs_root) + " is not a directory");
  }
  std::vector<std::string> pending{start};
  while (!pending.empty()) {
    std::string dir_rel = std::move(pending.back());
    pending.pop_back();
    std::string dir_abs = dir_rel.empty() ? *abs_root : *abs_root + "/" + dir_rel;
    DIR* dir = ::opendir(dir_abs.c_str());
    if (dir == nullptr) {
      // Gone since its parent was read (or never there): the next scan sees what is there.
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return base::PathError("open", dir_abs, errno);
    }
    if (dirs) dirs->push_back(dir_rel);
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat own {};
        if (::fstatat(::dirfd(dir), entry->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(own.st_mode)   ? DT_DIR
               : S_ISREG(own.st_mode) ? DT_REG
               : S_ISLNK(own.st_mode) ? DT_LNK
                                      : DT_UNKNOWN;
      }
      if (type == DT_LNK) {
        // A link counts as the file it names; a link to a directory is not walked.
        struct stat target {};
        if (::fstatat(::dirfd(dir), entry->d_name, &target, 0) != 0) continue;
        type = S_ISREG(target.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      std::string rel = Child(dir_rel, name);
      if (type == DT_DIR) {
        if (rule.Walks(rel)) pending.push_back(std::move(rel));
      } else if (type == DT_REG && files && rule.Counts(dir_rel, name)) {
        files->push_back(std::move(rel));
      }
    }
    ::closedir(dir);
  }
  if (files) std::sort(files->begin(), files->end());
  return base::Error();
}

Watcher::Watcher(WatchRule rule) : rule_(Normalized(std::move(rule))) {}

void Watcher::set_rule(WatchRule rule) { rule_ = Normalized(std::move(rule)); }

base::Result<int> Watcher::Scan(std::ostream& out) {
  std::vector<std::string> listed;
  if (base::Error err = WalkWatched(rule_, "", &listed, nullptr)) return err;
  last_changes_.clear();
  only_updates_ = true;
  auto report = [&](const std::string& path, std::string_view what) {
    if (what != "updated") only_updates_ = false;
    std::string line = "file " + path + " " + std::string(what) + "\n";
    if (last_changes_.empty()) line.insert(0, "\n");
    out.rdbuf()->sputn(line.data(), static_cast<std::streamsize>(line.size()));
    last_changes_.push_back(path);
  };
  std::map<std::string, FileStamp> seen;
  for (const auto& rel : listed) {
    auto path = templates::files::LocalPath(rule_.root, rel);
    if (!path.ok()) return path.error();
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) {
      // Gone since the listing (an editor replacing it): the next scan sees what is there.
      if (errno == ENOENT) continue;
      return base::PathError("stat", *path, errno);
    }
    FileStamp stamp{static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                    static_cast<int64_t>(st.st_size)};
    auto old = watched_.find(*path);
    if (old == watched_.end()) {
      report(*path, "added");
    } else if (!(old->second == stamp)) {
      report(*path, "updated");
    }
    seen.emplace(std::move(*path), stamp);
  }
  for (const auto& [path, stamp] : watched_) {
    if (!seen.contains(path)) report(path, "removed");
  }
  watched_ = std::move(seen);
  return static_cast<int>(last_changes_.size());
}

}  // namespace quolm::devserver
