#include "scripting/wrapper.h"

namespace quolm::scripting {

std::string PluginWrapperSource(std::string_view code,
                                const std::vector<std::string>& sorted_keys) {
  std::string source = "(function (__pluginBindings, __pluginArgs) { \"use strict\"; ";
  if (!sorted_keys.empty()) {
    source += "const { ";
    for (size_t i = 0; i < sorted_keys.size(); ++i) {
      if (i > 0) source += ", ";
      source += sorted_keys[i];
    }
    source += " } = __pluginBindings; ";
  }
  source +=
      "function require() { const e = new Error(\"PluginError: require is not supported in "
      "plugins yet\"); e.name = \"PluginError\"; e.pluginErrorFeature = \"require\"; throw e; }";
  // The plugin starts on line 2, so that its positions are its own line numbers plus one.
  source += '\n';
  source.append(code);
  source +=
      "\n;const __pluginFn = typeof __pluginMod !== \"undefined\" ? __pluginMod.default : "
      "undefined; if (typeof __pluginFn !== \"function\") { throw new TypeError(\"plugin default "
      "export is not a function\"); } return __pluginFn.apply(undefined, __pluginArgs || []); })";
  return source;
}

std::string PluginFilePositions(std::string_view message, std::string_view plugin_path) {
  const std::string marker = std::string(kPluginProgramName) + ":";
  std::string out;
  size_t from = 0;
  for (size_t at = message.find(marker); at != std::string_view::npos;
       at = message.find(marker, at + 1)) {
    size_t digits = at + marker.size();
    size_t end = digits;
    while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
    // Nine digits at most keep std::stol in range even where long has 32 bits. A skipped match
    // leaves `from` where it was, so its text is copied unchanged with the next piece.
    if (end == digits || end - digits > 9 || end >= message.size() || message[end] != ':') continue;
    const long line = std::stol(std::string(message.substr(digits, end - digits)));
    if (line < 2) continue;  // the wrapper's own first line
    out.append(message.substr(from, at - from));
    out.append(plugin_path);
    out += ":" + std::to_string(line - 1);
    from = end;
  }
  out.append(message.substr(from));
  return out;
}

std::string PluginCacheKey(std::string_view code, const std::vector<std::string>& sorted_keys) {
  std::string key("plugin");
  key.push_back('\0');
  for (const std::string& k : sorted_keys) {
    key += k;
    key.push_back('\0');
  }
  // The empty entry ends the key list, so keys {"a"} with code "b" cannot give the same cache key
  // as keys {"a", "b"} with no code.
  key.push_back('\0');
  key.append(code);
  return key;
}

}  // namespace quolm::scripting
