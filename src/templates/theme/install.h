// Installing a theme package below a themes directory as <name>/<version>/, all or nothing:
// the package is extracted next to its destination and renamed into place once verified.
#pragma once

#include <ostream>
#include <string>

#include "base/error.h"
#include "templates/theme/package.h"
#include "templates/theme/theme.h"

namespace quolm::templates::theme {

// Installs the package at `package_path` into `themes_dir`/<name>/<version>, writing the
// "installing ..." and "... installed successfully" lines to `out`. On any failure, also
// SIGINT or SIGTERM during the extraction, nothing is left behind, so the install can simply
// be repeated; what an install killed outright left is removed by the next one.
base::Error InstallPackage(const std::string& package_path, const std::string& themes_dir,
                           const PackageLimits& limits, std::ostream& out);

// Refuses what an install could not use as <name>/<version>: an empty name or version (the
// messages name the missing theme.json field), one that is not a single path segment, or one
// holding control characters.
base::Error CheckNameAndVersion(const Theme& theme);

// True when `text` can name one directory: not empty, ".", or "..", without "/", "\" or NUL.
bool IsSinglePathSegment(std::string_view text);

}  // namespace quolm::templates::theme
