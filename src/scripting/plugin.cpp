/*
 * Reads a plugin's source from disk and turns it into something callable. Compiling sorts and
 * checks the binding keys, transforms the module text, then asks the engine for a program, and the
 * first step that fails ends the chain. The callable holds a shared program but a plain engine
 * pointer, so the engine must outlive it.
 */
#include "scripting/plugin.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/text.h"
#include "scripting/errors.h"
#include "scripting/transform.h"
#include "scripting/wrapper.h"

namespace quolm::scripting {

namespace {

// Lowers a leading capital so the text reads on after a colon: "No such file" becomes "no such
// file". Two capitals in a row are left alone, as in an acronym.
std::string ErrnoText(int error) {
  std::string text = std::strerror(error);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::string PluginName(std::string_view path) {
  size_t slash = path.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Searching the base name, not the whole path, keeps a dot in a directory name from counting. A
  // name such as ".js" yields an empty string.
  size_t dot = base.find_last_of('.');
  if (dot != std::string_view::npos) base = base.substr(0, dot);
  return std::string(base);
}

base::Result<Plugin> LoadPlugin(const std::string& path) {
  auto fail = [&](const std::string& cause) {
    return base::Error::New("scripting: read plugin " + base::Quote(path) + ": " + cause);
  };
  // Cleared so that a nonzero value after the open comes from this attempt and not from an earlier
  // call.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("open " + path + ": " + ErrnoText(errno != 0 ? errno : ENOENT));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return fail("read " + path + ": " + ErrnoText(errno != 0 ? errno : EIO));
  // Reading a directory "succeeds" with no content on some systems; refuse it explicitly.
  if (content.str().empty() && in.fail() && !in.eof()) {
    return fail("read " + path + ": is a directory");
  }
  return Plugin{PluginName(path), path, content.str()};
}

base::Result<PluginCallable> Plugin::Compile(std::vector<std::string> binding_keys,
                                             Engine& engine) const {
  // The program is looked up by code and sorted keys, so {b, a} and {a, b} ask for the same one.
  std::sort(binding_keys.begin(), binding_keys.end());
  for (const std::string& key : binding_keys) {
    base::Result<bool> valid = engine.BindingKeyIsValid(key);
    if (!valid.ok())
      return base::Error::Wrap(valid.error(), "scripting: Plugin " + base::Quote(name));
    if (!*valid) {
      return base::Error::New("scripting: Plugin " + base::Quote(name) + ": bindings key " +
                              base::Quote(key) + " is not a valid JS identifier");
    }
  }
  base::Result<std::string> code = Transform(source, path);
  if (!code.ok()) return code.error();
  base::Result<std::shared_ptr<const Program>> program =
      engine.ProgramForPlugin(*code, binding_keys);
  if (!program.ok()) {
    // The message gets its positions adjusted, while the engine's error stays wrapped beneath it.
    const base::Error located =
        base::Error::Wrapped(PluginFilePositions(program.error().message(), path), program.error());
    return base::Error::Wrap(located, "scripting: Plugin " + base::Quote(name));
  }
  return PluginCallable(&engine, std::move(*program), path);
}

base::Result<data::Value> PluginCallable::operator()(const Context& context,
                                                     const data::TemplateData& bindings,
                                                     std::span<const data::Value> args) const {
  // A default-constructed callable has a null engine too, so this test must come before the call.
  if (program_ == nullptr) return base::Error::New("scripting: plugin is not compiled");
  return engine_->Evaluate(context, *program_, bindings, args, path_);
}

}  // namespace quolm::scripting
