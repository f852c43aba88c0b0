// The build command: loads the website named by --config and builds it into a new directory
// below the builds directory.
#include "site/build.h"

#include <memory>

#include "cli/command.h"
#include "cmd/build/setup.h"
#include "cmd/handlers.h"
#include "site/containment.h"
#include "site/context.h"

namespace quolm::cmd::handlers {

Error Build(Command& c) {
  // Pages of a website get the website layer's built-in head markup. Commands that render a
  // template outside any website keep the template library's own set.
  site::InstallBuiltins();
  // The identifier names the build directory: check it before anything is read or written.
  const std::string id = c.options().Get("id");
  if (Error err = site::ValidateBuildId(id)) return err;
  auto build = NewBuild(c, id);
  if (!build.ok()) return build.error();
  return (*build)->Execute();
}

}  // namespace quolm::cmd::handlers
