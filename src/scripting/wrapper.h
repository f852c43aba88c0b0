// The fixed calling convention around a transformed plugin: the program text that is compiled
// and the key under which the compiled program is cached.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quolm::scripting {

// Script name that interpreter error positions show for every plugin program.
inline constexpr std::string_view kPluginProgramName = "plugin.js";

// A strict function expression (bindings, args): binding keys as constants, a `require` that
// throws the require PluginError, the code from line 2 on, then the call of the default export.
std::string PluginWrapperSource(std::string_view code, const std::vector<std::string>& sorted_keys);

// `message` with every position in the program ("plugin.js:4:17") made a position in the
// plugin file as its author wrote it ("plugins/shout.js:3:17"): the program is shared by
// every file with the same code and starts the plugin on its second line.
std::string PluginFilePositions(std::string_view message, std::string_view plugin_path);

// "plugin" NUL, each key NUL, NUL, then the code.
std::string PluginCacheKey(std::string_view code, const std::vector<std::string>& sorted_keys);

}  // namespace quolm::scripting
