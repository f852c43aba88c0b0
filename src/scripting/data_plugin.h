// Data plugins (computed data): scripts of a website's data directory that run once per build
// with the build's template context as constants; their result becomes data in a namespace.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "data/value.h"
#include "scripting/context.h"
#include "scripting/plugin.h"

namespace quolm::scripting {

// The namespace-name rule of data plugins.
inline constexpr std::string_view kNamespaceSegmentPattern = "^[A-Za-z0-9_]+$";
inline constexpr std::string_view kReservedNamespaceNames[] = {"data"};

struct DataPlugin {
  std::string name;  // the namespace name
  std::string path;
  data::TemplateData bindings;  // shared with the caller, never written
  PluginCallable callable;      // empty until compiled

  // Runs the plugin with its bindings. Fails with "data: Plugin %q is not compiled" when it
  // was never compiled; otherwise the script's error unchanged.
  base::Result<data::Value> Run(const Context& context) const;
};

// Reads, checks and compiles a data plugin whose constants are the keys of `bindings`.
// Errors: the read error unchanged, "data: load %q: %w" around a bad namespace name,
// "data: compile %q: %w" around a compile error.
base::Result<DataPlugin> LoadDataPlugin(const std::string& path, const data::TemplateData& bindings,
                                        Engine& engine = Engine::Shared());

// Nil when `name` is a valid, unreserved namespace name.
base::Error ValidateNamespaceName(std::string_view name);

}  // namespace quolm::scripting
