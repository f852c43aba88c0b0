/*
 * Checks deployment mode names and keeps the process-wide table from provider kind to engine.
 * Registration takes the table's lock exclusively while lookups share it, so lookups do not block
 * one another.
 */
#include "deployment/engine.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "base/text.h"

namespace quolm::deployment {

using base::Error;

Error ValidateMode(std::string_view mode) {
  if (mode.empty()) return Error::New("deployment mode is required");
  if (mode != kModeReplacement && mode != kModeOverlay) {
    return Error::New("unknown deployment mode " + base::Quote(mode));
  }
  return Error();
}

namespace {

struct Registry {
  std::shared_mutex mu;
  // The transparent comparator lets LookupEngine search with a string_view without building a
  // std::string.
  std::map<std::string, std::shared_ptr<Engine>, std::less<>> engines;
};

Registry& TheRegistry() {
  // Allocated once and not deleted, so the registry stays usable while other static objects are
  // destroyed at exit.
  static Registry* registry = new Registry();
  return *registry;
}

// Registry misuse is a programming error: the program stops at start, before any command.
[[noreturn]] void Panic(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

}  // namespace

void RegisterEngine(std::string kind, std::shared_ptr<Engine> engine) {
  if (kind.empty()) Panic("quolmproviders: RegisterEngine with empty kind");
  if (engine == nullptr) Panic("quolmproviders: RegisterEngine with nil engine");
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mu);
  // Tested under the same exclusive lock as the insertion; emplace alone would silently keep the
  // first engine.
  if (r.engines.contains(kind))
    Panic("quolmproviders: RegisterEngine called twice for kind " + kind);
  r.engines.emplace(std::move(kind), std::move(engine));
}

std::shared_ptr<Engine> LookupEngine(std::string_view kind) {
  Registry& r = TheRegistry();
  std::shared_lock lock(r.mu);
  auto it = r.engines.find(kind);
  // The returned copy shares ownership, so the engine stays valid after the lock is released.
  return it == r.engines.end() ? nullptr : it->second;
}

}  // namespace quolm::deployment
