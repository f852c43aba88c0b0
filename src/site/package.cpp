// A new website from the built-in starter site: the settings file and the starter theme and
// content, written into a directory that must not hold any of them yet.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/path.h"
#include "site/starter.h"
#include "site/website.h"

namespace quolm::site {

namespace {

using base::Error;

// True when anything is at `path`, a dangling symbolic link included: writing through one
// would create a file wherever it points.
bool Occupied(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// True when something other than a directory stands where a directory of the website must be
// created.
bool BlocksDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? !S_ISDIR(st.st_mode) : Occupied(path);
}

// Creates `path` and writes `bytes` in one call. O_EXCL keeps the never-overwrite promise
// even when another process creates the file between the check and the write.
Error WriteNewFile(const std::string& path, std::string_view bytes, mode_t perm) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
  if (fd < 0) return base::PathError("open", path, errno);
  ssize_t n;
  do {
    n = ::write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  int write_errno = errno;
  ::close(fd);
  if (n < 0) return base::PathError("write", path, write_errno);
  if (static_cast<size_t>(n) != bytes.size()) {
    return Error::New("expected to write " + std::to_string(bytes.size()) + " bytes, but wrote " +
                      std::to_string(n));
  }
  return Error();
}

struct Destination {
  std::string path;
  std::string_view content;
};

}  // namespace

Error Website::CreatePackage(std::ostream& w) {
  if (!uri) return Error::New("website URI missing");
  config.theme = "theme.json";
  config.tidy_mode = true;
  if (theme == nullptr) theme = std::make_shared<templates::theme::Theme>();
  if (auto theme_uri = ThemeURI()) theme->set_uri(*theme_uri);

  const std::string root = RootDir();
  const std::string settings_path = uri->path;
  std::vector<Destination> files;
  for (const StarterFile& f : StarterFiles()) {
    std::string_view rel = f.path;
    if (rel.starts_with(kStarterPrefix)) rel.remove_prefix(kStarterPrefix.size());
    files.push_back({base::JoinPath(root, rel), f.content});
  }

  // A new website never replaces anything: all destinations (and the directories they need)
  // are checked before the first write, so a refused run leaves the directory as it was.
  auto exists = [](const std::string& path) {
    return Error::New("file " + path + " already exists");
  };
  if (Occupied(settings_path)) return exists(settings_path);
  std::set<std::string> checked_dirs;
  for (const Destination& d : files) {
    for (std::string dir = base::DirPath(d.path); dir != root && dir != "." && dir != "/";
         dir = base::DirPath(dir)) {
      if (!checked_dirs.insert(dir).second) break;
      if (BlocksDirectory(dir)) return exists(dir);
    }
    if (Occupied(d.path)) return exists(d.path);
  }

  auto settings = Encode();
  if (!settings.ok()) return settings.error();
  if (Error err = base::MkdirAll(base::DirPath(settings_path), 0755)) return err;
  if (Error err = WriteNewFile(settings_path, *settings, 0644)) return err;

  for (const Destination& d : files) {
    if (Error err = base::MkdirAll(base::DirPath(d.path), 0755)) return err;
    if (Error err = WriteNewFile(d.path, d.content, 0666)) return err;
    w << "file " << d.path << " created\n";
  }
  w << "website \"" << settings_path << "\" created\n";
  return Error();
}

}  // namespace quolm::site
