// theme package: a theme directory into a ZIP package.
#include <sys/stat.h>

#include <cerrno>

#include "base/path.h"
#include "cmd/handlers.h"
#include "cmd/theme/theme.h"
#include "templates/theme/theme.h"

namespace quolm::cmd::handlers {

Error ThemePackage(Command& c) {
  base::Url uri;
  uri.path = c.options().Get("theme");
  templates::theme::Theme theme(uri);
  auto website = theme::LoadWebsite(c);
  if (!website.ok()) return website.error();
  if (Error err = theme.Parse(&c.out())) return err;
  theme.ResolveConfig();

  std::string archive = c.options().Get("file");
  if (archive.empty()) archive = theme.name() + "-v" + theme.version() + ".zip";
  struct stat st {};
  if (::lstat(archive.c_str(), &st) == 0) {
    return Error::New("error: " + archive +
                      " already exists. Please remove the existing file before packaging");
  }
  if (errno != ENOENT) return base::PathError("lstat", archive, errno);
  if (Error err = theme.Archive(archive, &c.out())) return err;
  c.out() << "Theme packaged successfully: " << archive << "\n";
  return Error();
}

}  // namespace quolm::cmd::handlers
