// The fixed calling convention around a transformed plugin: the program text that is compiled
// and the key under which the compiled program is cached.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quolm::templates::scripting {

// Script name that interpreter error positions show for every plugin program.
inline constexpr std::string_view kPluginProgramName = "plugin.js";

// A strict function expression (bindings, args): binding keys as constants, a `require` that
// throws the require PluginError, the code from line 2 on, then the call of the default export.
std::string PluginWrapperSource(std::string_view code, const std::vector<std::string>& sorted_keys);

// "plugin" NUL, each key NUL, NUL, then the code.
std::string PluginCacheKey(std::string_view code, const std::vector<std::string>& sorted_keys);

}  // namespace quolm::templates::scripting
