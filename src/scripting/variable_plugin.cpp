/*
 * Turns plugin script paths into functions that variable expressions call by name. Each path is
 * loaded, its name validated and its program compiled, in that order, and the compiled callable is
 * wrapped so that callers pass only arguments. GetFuncMap then copies these functions into a
 * table.
 */
#include "scripting/variable_plugin.h"

#include <utility>

#include "base/text.h"
#include "scripting/plugin.h"

namespace quolm::scripting {

base::Error ValidatePluginName(std::string_view name) {
  // Hand-coded form of kPluginNamePattern, which is only quoted in the error, so the two must
  // change together: "_x1" passes, "1x" and "a-b" do not.
  bool valid = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
      valid = false;
    }
  }
  if (!valid) {
    return base::Error::New("invalid plugin name " + base::Quote(name) + " (must match " +
                            std::string(kPluginNamePattern) + ")");
  }
  for (std::string_view reserved : kReservedPluginNames) {
    // The comparison is case-sensitive: "text" is refused, "Text" is accepted.
    if (name == reserved) return base::Error::New("reserved plugin name " + base::Quote(name));
  }
  return base::Error();
}

base::Result<VariablePlugin> LoadVariablePlugin(const std::string& path, Engine& engine) {
  base::Result<Plugin> plugin = LoadPlugin(path);
  if (!plugin.ok()) return plugin.error();
  if (base::Error error = ValidatePluginName(plugin->name)) {
    return base::Error::Wrap(error, "variable: load " + base::Quote(path));
  }
  base::Result<PluginCallable> callable = plugin->Compile({}, engine);
  if (!callable.ok()) {
    return base::Error::Wrap(callable.error(), "variable: compile " + base::Quote(path));
  }
  // The function owns the compiled callable. The context is created inside it, so the time limit
  // starts afresh with each call; the bindings are always empty.
  VariableFunction func = [callable = std::move(*callable)](std::span<const data::Value> args) {
    return callable(Context::WithTimeout(kPluginCallTimeout), data::TemplateData(), args);
  };
  return VariablePlugin{plugin->name, path, std::move(func)};
}

base::Result<VariablePlugins> LoadVariablePlugins(const std::vector<std::string>& paths,
                                                  Engine& engine) {
  VariablePlugins result;
  for (const std::string& path : paths) {
    base::Result<VariablePlugin> plugin = LoadVariablePlugin(path, engine);
    if (!plugin.ok()) return plugin.error();
    // Copied because the map key and the stored plugin each need the name.
    std::string name = plugin->name;
    result.plugins.insert_or_assign(std::move(name), std::move(*plugin));
  }
  return result;
}

FuncMap VariablePlugin::GetFuncMap() const {
  FuncMap table;
  if (!name.empty() && func) table.emplace(name, func);
  return table;
}

FuncMap VariablePlugins::GetFuncMap() const {
  FuncMap table;
  for (const auto& [name, plugin] : plugins) {
    if (plugin.func) table.emplace(name, plugin.func);
  }
  return table;
}

}  // namespace quolm::scripting
