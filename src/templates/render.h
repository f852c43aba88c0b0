// Rendering one layout of a theme with one data file, outside any website: the entry of the
// developer render command.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "base/error.h"
#include "markdown/config.h"

namespace quolm::templates {

// Reads `data_path` (any data-file format, by extension), loads the layout resource
// `layout_path` from the theme whose configuration file is `theme_path` (its directory is the
// root; no configuration is read, so default directory names apply) and renders it. `w`
// receives directive diagnostics only (standard output when null); the page is returned.
base::Result<std::string> Render(const std::string& data_path, const std::string& layout_path,
                                 const std::string& theme_path, bool untidy,
                                 std::shared_ptr<const markdown::QuolmMarkConfig> markdown_config,
                                 std::ostream* w = nullptr);

}  // namespace quolm::templates
