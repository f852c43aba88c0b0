// Helpers shared by the theme command handlers (the handlers are in the files next to this
// one): loading the website named by --config and the package limits from its settings.
#pragma once

#include <memory>

#include "base/error.h"
#include "cli/command.h"
#include "site/website.h"
#include "templates/theme/package.h"

namespace quolm::cmd::theme {

// The website of --config, loaded; "invalid website config URI: ..." when the option does
// not read as a location.
base::Result<std::shared_ptr<site::Website>> LoadWebsite(const cli::Command& c);

// The bounds of theme packages: `theme_install.max_bytes` and `theme_install.max_entries` of
// the settings file, each a positive integer, else the defaults (1 GiB, 100,000 entries).
base::Result<templates::theme::PackageLimits> PackageLimits(const site::Website& website);

}  // namespace quolm::cmd::theme
