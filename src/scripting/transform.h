// Turns a plugin's ES module source into plain script text: refuses imports, strips `export`
// forms and assigns the module's exports object to `__pluginMod`, keeping every line in place.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace quolm::scripting {

// Name of the transform in its error messages.
inline constexpr std::string_view kTransformName = "module";

// The transformed code: the source with its `export` forms rewritten, line for line, followed
// by one line that defines `__pluginMod`. Fails with the import PluginError for `import` and
// `export ... from`, else with "scripting: module transform %q failed (line %d:%d): %s".
base::Result<std::string> Transform(std::string_view source, std::string_view path);

}  // namespace quolm::scripting
