// Installing a theme package below a themes directory as <name>/<version>/, all or nothing:
// the package is extracted next to its destination and renamed into place once verified.
#pragma once

#include <ostream>
#include <string>

#include "base/error.h"
#include "templates/theme/package.h"

namespace quolm::templates::theme {

// Installs the package at `package_path` into `themes_dir`/<name>/<version>, writing the
// "installing ..." and "... installed successfully" lines to `out`. On any failure nothing is
// left behind, so the install can simply be repeated.
base::Error InstallPackage(const std::string& package_path, const std::string& themes_dir,
                           const PackageLimits& limits, std::ostream& out);

// True when `text` can name one directory: not empty, ".", or "..", without "/", "\" or NUL.
bool IsSinglePathSegment(std::string_view text);

}  // namespace quolm::templates::theme
