// theme package: a theme directory into a ZIP package.
#include <sys/stat.h>

#include <cerrno>

#include "base/path.h"
#include "base/text.h"
#include "cmd/handlers.h"
#include "cmd/theme/theme.h"
#include "templates/theme/install.h"
#include "templates/theme/theme.h"

namespace quolm::cmd::handlers {

Error ThemePackage(Command& c) {
  base::Url uri;
  uri.path = c.options().Get("theme");
  templates::theme::Theme theme(uri);
  auto website = theme::LoadWebsite(c);
  if (!website.ok()) return website.error();
  auto limits = theme::PackageLimits(**website);
  if (!limits.ok()) return limits.error();
  if (Error err = theme.Parse(&c.out())) return err;
  theme.ResolveConfig();
  // What an install would refuse is not packaged: the name and version become directory names
  // there (and the default file name here), and the install looks for theme.json.
  if (Error err = templates::theme::CheckNameAndVersion(theme)) return err;
  if (base::BasePath(base::ToSlash(uri.path)) != "theme.json") {
    return Error::New("theme configuration " + base::Quote(uri.path) +
                      " is not named theme.json: an install would not find it");
  }

  std::string archive = c.options().Get("file");
  if (archive.empty()) archive = theme.name() + "-v" + theme.version() + ".zip";
  struct stat st {};
  if (::lstat(archive.c_str(), &st) == 0) {
    return Error::New("error: " + archive +
                      " already exists. Please remove the existing file before packaging");
  }
  if (errno != ENOENT) return base::PathError("lstat", archive, errno);
  if (Error err = theme.Archive(archive, &c.out(), &*limits)) return err;
  c.out() << "Theme packaged successfully: " << archive << "\n";
  return Error();
}

}  // namespace quolm::cmd::handlers
