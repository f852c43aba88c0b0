#include "templates/theme/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <random>

#include "base/controls.h"
#include "base/path.h"
#include "base/text.h"
#include "templates/theme/theme.h"

namespace quolm::templates::theme {

using base::Error;
using base::Quote;

namespace {

// A theme's name or version as one directory name that prints as it is.
Error CheckSegment(std::string_view what, const std::string& value) {
  if (!IsSinglePathSegment(value)) {
    return Error::New("theme " + std::string(what) + " " + Quote(value) +
                      " is not a single path segment");
  }
  if (base::HasControls(value)) {
    return Error::New("theme " + std::string(what) + " " + Quote(value) +
                      " contains control characters");
  }
  return Error();
}

base::Result<Theme> ReadTheme(Package& package) {
  auto json = package.ThemeJSON();
  if (!json.ok()) return Error::Wrap(json.error(), "failed to read theme.json from package");
  if (!json->has_value()) return Error::New("package does not contain a theme.json file");
  Theme theme;
  if (Error err = theme.UnmarshalJSON(**json)) {
    return Error::Wrap(err, "failed to parse theme.json");
  }
  if (Error err = CheckNameAndVersion(theme)) return err;
  return theme;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Staging directories are named "." VERSION ".install-" and six random characters, beside the
// version directory they become.
constexpr std::string_view kStagingMark = ".install-";
constexpr size_t kStagingRandom = 6;

bool IsStagingName(std::string_view name) {
  size_t mark = name.rfind(kStagingMark);
  return name.size() > 1 && name.front() == '.' && mark != std::string_view::npos &&
         name.size() - mark - kStagingMark.size() == kStagingRandom;
}

std::string RandomSuffix() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  uint64_t v = random();
  for (size_t i = 0; i < kStagingRandom; ++i, v /= 36) out += kChars[v % 36];
  return out;
}

// A staging directory whose lock nobody holds was left by an install that was killed; the
// lock of a running one keeps it. Links are never followed into.
void RemoveStaleStaging(const std::string& themes_dir, std::ostream& out) {
  DIR* themes = ::opendir(themes_dir.c_str());
  if (themes == nullptr) return;
  while (dirent* t = ::readdir(themes)) {
    std::string_view theme_name = t->d_name;
    if (theme_name == "." || theme_name == "..") continue;
    int theme_fd =
        ::openat(::dirfd(themes), t->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (theme_fd < 0) continue;
    DIR* versions = ::fdopendir(theme_fd);
    if (versions == nullptr) {
      ::close(theme_fd);
      continue;
    }
    while (dirent* v = ::readdir(versions)) {
      if (!IsStagingName(v->d_name)) continue;
      int fd = ::openat(theme_fd, v->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        std::string path = base::JoinPath(themes_dir, std::string(theme_name), v->d_name);
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (ec) {
          out << "warning: " << base::EscapeControls(path)
              << ": cannot remove the leftover of an interrupted install: " << ec.message() << "\n";
        }
      }
      ::close(fd);
    }
    ::closedir(versions);
  }
  ::closedir(themes);
}

// SIGINT and SIGTERM while an install runs stop the extraction, so that its staging
// directory is removed; a second signal ends the process at once (the next install then
// removes the leftover).
std::atomic<int> caught_signal{0};

void OnSignal(int sig) {
  if (caught_signal.exchange(sig) != 0) {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
}

class SignalGuard {
 public:
  SignalGuard() {
    caught_signal.store(0);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < 2; ++i) ::sigaction(kSignals[i], &action, &previous_[i]);
  }
  ~SignalGuard() {
    for (size_t i = 0; i < 2; ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
  }
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

 private:
  static constexpr int kSignals[2] = {SIGINT, SIGTERM};
  struct sigaction previous_[2]{};
};

// A directory next to the destination that the extraction owns until it is renamed into
// place; removed with its content when the install does not get that far. It is created and
// renamed relative to the theme's own directory, opened without following links, and holds
// a lock while it exists so that other installs know it is in use.
class Staging {
 public:
  ~Staging() {
    if (!name_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
    if (lock_fd_ >= 0) ::close(lock_fd_);
    if (parent_fd_ >= 0) ::close(parent_fd_);
    // Only empty: another version of the theme may have been installed meanwhile.
    if (created_parent_) ::rmdir(parent_.c_str());
  }

  Error Create(const std::string& destination) {
    parent_ = base::DirPath(destination);
    if (!Exists(parent_)) {
      if (Error err = base::MkdirAll(parent_)) return err;
      created_parent_ = true;
    }
    parent_fd_ = ::open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (parent_fd_ < 0) return base::PathError("open", parent_, errno);
    for (int attempt = 0; attempt < 100 && name_.empty(); ++attempt) {
      std::string name =
          "." + base::BasePath(destination) + std::string(kStagingMark) + RandomSuffix();
      if (::mkdirat(parent_fd_, name.c_str(), 0700) == 0) {
        name_ = name;
      } else if (errno != EEXIST) {
        return base::PathError("mkdir", base::JoinPath(parent_, name), errno);
      }
    }
    if (name_.empty()) return base::PathError("mkdir", parent_, EEXIST);
    path_ = base::JoinPath(parent_, name_);
    lock_fd_ = ::openat(parent_fd_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock_fd_ < 0 || ::flock(lock_fd_, LOCK_EX) != 0)
      return base::PathError("lock", path_, errno);
    // Created private; installed themes get ordinary permissions.
    if (::fchmod(lock_fd_, 0755 & ~base::CurrentUmask()) != 0) {
      return base::PathError("chmod", path_, errno);
    }
    return Error();
  }

  // Renames the staging directory to `destination`, which must not exist.
  Error Commit(const std::string& destination) {
    std::string version = base::BasePath(destination);
    if (::renameat2(parent_fd_, name_.c_str(), parent_fd_, version.c_str(), RENAME_NOREPLACE) !=
        0) {
      return base::PathError("rename", path_, errno);
    }
    name_.clear();
    created_parent_ = false;
    return Error();
  }

  const std::string& path() const { return path_; }

 private:
  std::string parent_;
  bool created_parent_ = false;
  int parent_fd_ = -1;
  std::string name_;  // empty once renamed into place
  std::string path_;
  int lock_fd_ = -1;
};

}  // namespace

Error CheckNameAndVersion(const Theme& theme) {
  if (theme.name().empty()) return Error::New("theme.json is missing required field \"name\"");
  if (theme.version().empty()) {
    return Error::New("theme.json is missing required field \"version\"");
  }
  if (Error err = CheckSegment("name", theme.name())) return err;
  return CheckSegment("version", theme.version());
}

bool IsSinglePathSegment(std::string_view text) {
  return !text.empty() && text != "." && text != ".." &&
         text.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Error InstallPackage(const std::string& package_path, const std::string& themes_dir,
                     const PackageLimits& limits, std::ostream& out) {
  auto package = Package::Open(package_path, limits);
  if (!package.ok()) {
    return Error::Wrap(package.error(), "failed to open package " + Quote(package_path));
  }
  auto theme = ReadTheme(**package);
  if (!theme.ok()) return theme.error();
  const std::string& name = theme->name();
  const std::string& version = theme->version();
  std::string destination = base::JoinPath(themes_dir, name, version);
  auto already = [&] {
    return Error::New("theme " + Quote(name) + " version " + Quote(version) +
                      " is already installed at " + destination);
  };
  if (Exists(destination)) return already();
  // The theme's directory must be a real one: a link there would send the files elsewhere.
  std::string parent = base::DirPath(destination);
  if (struct stat st{}; ::lstat(parent.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return Error::New("theme directory " + Quote(parent) +
                      " is a symbolic link: remove it to install the theme there");
  }
  RemoveStaleStaging(themes_dir, out);
  out << "installing theme " << Quote(name) << " version " << Quote(version) << " to "
      << destination << "\n";

  // Every entry is checked before the first byte is written.
  if (Error err = (*package)->Check()) return Error::Wrap(err, "failed to extract package");
  SignalGuard signals;
  Staging staging;
  if (Error err = staging.Create(destination)) return Error::Wrap(err, "failed to extract package");
  if (Error err = (*package)->Extract(staging.path(), &caught_signal)) {
    return Error::Wrap(err, "failed to extract package");
  }
  struct stat st {};
  std::string config = base::JoinPath(staging.path(), "theme.json");
  if (::lstat(config.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Error::New("installation verification failed: " +
                      base::JoinPath(destination, "theme.json") + " not found");
  }
  if (Error err = staging.Commit(destination)) {
    return err.Is(base::ErrExist()) ? already() : err;
  }
  out << "theme " << Quote(name) << " version " << Quote(version) << " installed successfully\n";
  return Error();
}

}  // namespace quolm::templates::theme
