// Built-in template resources compiled into the program, the fallback of every theme lookup,
// and the slots of built-in markup that every layout receives.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quolm::templates::theme {

// One slot of built-in content placed into every layout. `mode` is "prepend", "append",
// "before" or "after"; `fragment` is a resource reference.
struct Builtin {
  std::string name;
  std::string selector;
  std::string mode;
  std::string fragment;
};

const std::vector<Builtin>& DefaultBuiltins();

// A read-only file set: slash-separated path ("builtins/fragments/...") to content.
using BuiltinsFS = std::map<std::string, std::string, std::less<>>;

// The template library's own set: the generator meta only.
const BuiltinsFS& TemplateLibraryBuiltins();

// Replaces the whole process-wide set (never merged). Meant for start-up, before any render
// runs; a render that is already running keeps reading the set it started with.
void SetBuiltinsFS(BuiltinsFS fs);
// The set in use.
std::shared_ptr<const BuiltinsFS> CurrentBuiltinsFS();
// Changes each time the set is replaced, so that caches of parsed built-ins can tell.
uint64_t BuiltinsGeneration();

// The content of builtins/ + `ref` (".html" appended when `ref` has no extension); nullopt
// when the set has no such file.
base::Result<std::optional<std::string>> ReadBuiltinResource(std::string_view ref);

// True when the last path element (after the last "/" or "\") contains a ".".
bool HasExtension(std::string_view ref);
// `ref` with ".html" appended when it has no extension.
std::string WithHTMLExtension(std::string_view ref);

}  // namespace quolm::templates::theme
