// Plugins: JavaScript modules whose default export is a function. Loading reads the file;
// compiling checks binding keys, transforms the module and yields a callable on the engine.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "data/value.h"
#include "scripting/context.h"
#include "scripting/engine.h"

namespace quolm::scripting {

// The compiled, callable form of a plugin. Cheap to copy; safe to call from many threads.
class PluginCallable {
 public:
  PluginCallable() = default;
  PluginCallable(Engine* engine, std::shared_ptr<const Program> program, std::string path)
      : engine_(engine), program_(std::move(program)), path_(std::move(path)) {}

  explicit operator bool() const { return program_ != nullptr; }

  // Runs the plugin with the bindings (null when absent) and the arguments.
  base::Result<data::Value> operator()(const Context& context, const data::TemplateData& bindings,
                                       std::span<const data::Value> args = {}) const;

  const Program* program() const { return program_.get(); }

 private:
  Engine* engine_ = nullptr;
  std::shared_ptr<const Program> program_;
  std::string path_;
};

struct Plugin {
  std::string name;    // the file's base name without its last extension
  std::string path;    // the path as given
  std::string source;  // the file's content

  // Compiles on `engine` (the shared engine unless a test passes its own). Binding keys are
  // the names the plugin sees as constants; they are sorted here.
  base::Result<PluginCallable> Compile(std::vector<std::string> binding_keys,
                                       Engine& engine = Engine::Shared()) const;
};

// Reads a plugin file. Fails with "scripting: read plugin %q: %w".
base::Result<Plugin> LoadPlugin(const std::string& path);

// The base name of `path` without the extension of its last element ("a.min.js" -> "a.min").
std::string PluginName(std::string_view path);

}  // namespace quolm::scripting
