// Variable-function plugins: scripts of a theme's or website's plugins directory, each
// callable from variable expressions under its file name, with a 250 ms limit per call.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "data/value.h"
#include "scripting/engine.h"

namespace quolm::scripting {

inline constexpr std::string_view kPluginNamePattern = "^[A-Za-z_][A-Za-z0-9_]*$";
inline constexpr std::string_view kReservedPluginNames[] = {"get", "text", "markdown"};
// Every call of a variable function gets this long.
inline constexpr std::chrono::milliseconds kPluginCallTimeout{250};

// A function of a variable expression's function table.
using VariableFunction =
    std::function<base::Result<data::Value>(std::span<const data::Value> args)>;
// Function table: name to function.
using FuncMap = std::map<std::string, VariableFunction, std::less<>>;

struct VariablePlugin {
  std::string name;
  std::string path;
  VariableFunction func;  // empty when not compiled

  // A one-entry table; empty when the name is empty or there is no function.
  FuncMap GetFuncMap() const;
};

// Plugins by function name.
struct VariablePlugins {
  std::map<std::string, VariablePlugin, std::less<>> plugins;

  // Every plugin that has a function; empty when there are no plugins.
  FuncMap GetFuncMap() const;
};

// Errors: the read error unchanged, "variable: load %q: %w" around a bad name,
// "variable: compile %q: %w" around a compile error.
base::Result<VariablePlugin> LoadVariablePlugin(const std::string& path,
                                                Engine& engine = Engine::Shared());
// In order; the first error aborts; a later plugin with the same name replaces an earlier one.
base::Result<VariablePlugins> LoadVariablePlugins(const std::vector<std::string>& paths,
                                                  Engine& engine = Engine::Shared());

// Nil when `name` is a valid, unreserved function name.
base::Error ValidatePluginName(std::string_view name);

}  // namespace quolm::scripting
