// theme install: a theme package into the website's themes directory.
#include "templates/theme/install.h"

#include "cmd/handlers.h"
#include "cmd/theme/theme.h"

namespace quolm::cmd::handlers {

Error ThemeInstall(Command& c) {
  auto website = theme::LoadWebsite(c);
  if (!website.ok()) return website.error();
  auto limits = theme::PackageLimits(**website);
  if (!limits.ok()) return limits.error();
  return templates::theme::InstallPackage(c.options().Get("file"), (*website)->ThemesDirPath(),
                                          *limits, c.out());
}

}  // namespace quolm::cmd::handlers
