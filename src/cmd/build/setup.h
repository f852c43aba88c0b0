// The website and build that `build` and `deploy` make from the same options: --config,
// the directory and theme overrides, --data-file, --log-file, --incremental and --page.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "cli/command.h"
#include "site/build.h"

namespace quolm::cmd::handlers {

// Loads the website named by --config and returns a build of it with identifier `id`, into
// the builds directory, logging to the command's output; nothing is written yet.
base::Result<std::shared_ptr<site::Build>> NewBuild(cli::Command& c, const std::string& id);

}  // namespace quolm::cmd::handlers
