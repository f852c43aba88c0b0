#include "templates/theme/install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "base/path.h"
#include "base/text.h"
#include "templates/theme/theme.h"

namespace quolm::templates::theme {

using base::Error;
using base::Quote;

namespace {

base::Result<Theme> ReadTheme(Package& package) {
  auto json = package.ThemeJSON();
  if (!json.ok()) return Error::Wrap(json.error(), "failed to read theme.json from package");
  if (!json->has_value()) return Error::New("package does not contain a theme.json file");
  Theme theme;
  if (Error err = theme.UnmarshalJSON(**json)) {
    return Error::Wrap(err, "failed to parse theme.json");
  }
  if (theme.name().empty()) return Error::New("theme.json is missing required field \"name\"");
  if (theme.version().empty()) {
    return Error::New("theme.json is missing required field \"version\"");
  }
  if (!IsSinglePathSegment(theme.name())) {
    return Error::New("theme name " + Quote(theme.name()) + " is not a single path segment");
  }
  if (!IsSinglePathSegment(theme.version())) {
    return Error::New("theme version " + Quote(theme.version()) + " is not a single path segment");
  }
  return theme;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// A directory next to the destination that the extraction owns until it is renamed into
// place; removed with its content when the install does not get that far.
class Staging {
 public:
  ~Staging() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    // Only empty: another version of the theme may have been installed meanwhile.
    if (!created_parent_.empty()) ::rmdir(created_parent_.c_str());
  }

  Error Create(const std::string& destination) {
    std::string parent = base::DirPath(destination);
    if (!Exists(parent)) {
      if (Error err = base::MkdirAll(parent)) return err;
      created_parent_ = parent;
    }
    std::string pattern =
        base::JoinPath(parent, "." + base::BasePath(destination) + ".install-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) return base::PathError("mkdtemp", pattern, errno);
    path_ = pattern;
    // mkdtemp makes the directory private; installed themes get ordinary permissions.
    if (::chmod(path_.c_str(), 0755 & ~base::CurrentUmask()) != 0) {
      return base::PathError("chmod", path_, errno);
    }
    return Error();
  }

  // Renames the staging directory to `destination`, which must not exist.
  Error Commit(const std::string& destination) {
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) !=
        0) {
      return base::PathError("rename", path_, errno);
    }
    path_.clear();
    created_parent_.clear();
    return Error();
  }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string created_parent_;
};

}  // namespace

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
  out << "installing theme " << Quote(name) << " version " << Quote(version) << " to "
      << destination << "\n";

  // Every entry is checked before the first byte is written.
  if (Error err = (*package)->Check()) return Error::Wrap(err, "failed to extract package");
  Staging staging;
  if (Error err = staging.Create(destination)) return Error::Wrap(err, "failed to extract package");
  if (Error err = (*package)->Extract(staging.path())) {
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
