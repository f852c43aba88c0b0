// Engines publish a provider's files to its kind of destination; the registry maps a
// provider's `kind` to its engine. Deployment modes say whether a run replaces or overlays.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "deployment/context.h"
#include "deployment/file.h"
#include "deployment/secrets.h"

namespace quolm::deployment {

struct Provider;

// Deployment modes: the destination ends up holding only the deployed files ("replacement"),
// or the deployed files are added over what it holds ("overlay").
inline constexpr std::string_view kModeReplacement = "replacement";
inline constexpr std::string_view kModeOverlay = "overlay";
// "deployment mode is required" or "unknown deployment mode %q".
base::Error ValidateMode(std::string_view mode);

class Engine {
 public:
  virtual ~Engine() = default;
  // Publishes `files` (the provider's filtered files, in walk order). Log lines go through
  // LogProvider/LogResource (log.h); `writer` is passed on to them. `session` may be null.
  virtual base::Error Deploy(const Context& ctx, const Session* session, const Provider& provider,
                             const std::string& root, const std::vector<File>& files,
                             std::string_view mode, std::ostream* writer) = 0;
  // Checks the settings and that the credentials resolve, publishing nothing.
  virtual base::Error Ready(const Context& ctx, const Session* session,
                            const Provider& provider) = 0;
  // Checks the settings only.
  virtual base::Error Validate(const Provider& provider) = 0;
};

// Registers an engine for a kind, at program start. An empty kind, a null engine or a second
// registration of a kind stops the program.
void RegisterEngine(std::string kind, std::shared_ptr<Engine> engine);
// The engine registered for `kind`, or null.
std::shared_ptr<Engine> LookupEngine(std::string_view kind);

// Registers every engine this program has ("git", "s3"). Called once by main.
void RegisterEngines();

}  // namespace quolm::deployment
