/*
 * Builds the program text around a plugin's code and the key for caching the compiled result. Both
 * depend on the binding keys and the code alone; binding values and arguments arrive when the
 * function is called.
 */
#include "templates/scripting/wrapper.h"

namespace quolm::templates::scripting {

std::string PluginWrapperSource(std::string_view code,
                                const std::vector<std::string>& sorted_keys) {
  std::string source = "(function (__pluginBindings, __pluginArgs) { \"use strict\"; ";
  if (!sorted_keys.empty()) {
    source += "const { ";
    for (size_t i = 0; i < sorted_keys.size(); ++i) {
      if (i > 0) source += ", ";
      // Keys a and b give const { a, b }. They are pasted unquoted, so each must be a valid
      // binding name.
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
  // The newline ends a trailing line comment in the plugin. typeof yields "undefined" for an
  // undeclared __pluginMod instead of throwing.
  source +=
      "\n;const __pluginFn = typeof __pluginMod !== \"undefined\" ? __pluginMod.default : "
      "undefined; if (typeof __pluginFn !== \"function\") { throw new TypeError(\"plugin default "
      "export is not a function\"); } return __pluginFn.apply(undefined, __pluginArgs || []); })";
  return source;
}

std::string PluginCacheKey(std::string_view code, const std::vector<std::string>& sorted_keys) {
  std::string key("plugin");
  key.push_back('\0');
  for (const std::string& k : sorted_keys) {
    key += k;
    key.push_back('\0');
  }
  // Marks the end of the keys; otherwise key a with code x would equal no keys with code a NUL x.
  key.push_back('\0');
  key.append(code);
  return key;
}

}  // namespace quolm::templates::scripting
