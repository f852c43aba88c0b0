/*
 * Loads a data plugin in a fixed order: read the file, check its name as a namespace, then compile
 * it against the binding keys. Running it later passes the stored bindings to the compiled
 * callable.
 */
#include "scripting/data_plugin.h"

#include <vector>

#include "base/text.h"

namespace quolm::scripting {

base::Error ValidateNamespaceName(std::string_view name) {
  bool valid = !name.empty();
  for (char c : name) {
    // Spelled out as ASCII ranges, so the locale has no influence; this test must agree with the
    // pattern quoted in the message below.
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
      valid = false;
    }
  }
  if (!valid) {
    return base::Error::New("invalid namespace name " + base::Quote(name) + " (must match " +
                            std::string(kNamespaceSegmentPattern) + ")");
  }
  // The comparison is exact and case-sensitive: "data" is refused, "Data" passes.
  for (std::string_view reserved : kReservedNamespaceNames) {
    if (name == reserved) return base::Error::New("reserved namespace name " + base::Quote(name));
  }
  return base::Error();
}

base::Result<DataPlugin> LoadDataPlugin(const std::string& path, const data::TemplateData& bindings,
                                        Engine& engine) {
  base::Result<Plugin> plugin = LoadPlugin(path);
  if (!plugin.ok()) return plugin.error();
  // Checked before compiling, so a bad name costs no script runtime.
  if (base::Error error = ValidateNamespaceName(plugin->name)) {
    return base::Error::Wrap(error, "data: load " + base::Quote(path));
  }
  std::vector<std::string> keys;
  keys.reserve(bindings.Size());
  for (const auto& [key, value] : bindings.entries()) keys.push_back(key);
  base::Result<PluginCallable> callable = plugin->Compile(std::move(keys), engine);
  if (!callable.ok())
    return base::Error::Wrap(callable.error(), "data: compile " + base::Quote(path));
  // The same bindings that supplied the keys are stored, so names and values match at run time.
  return DataPlugin{plugin->name, path, bindings, std::move(*callable)};
}

base::Result<data::Value> DataPlugin::Run(const Context& context) const {
  if (!callable) return base::Error::New("data: Plugin " + base::Quote(name) + " is not compiled");
  return callable(context, bindings);
}

}  // namespace quolm::scripting
