// The deployment log: start and end lines, one line per provider step and remote resource,
// written whole through one synchronised writer to the output and to a log file below
// `.deployment/logs` of the deployment root. Also the context values the lines read.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "deployment/context.h"
#include "deployment/file.h"

namespace quolm::deployment {

struct Provider;

// A context carrying the deployment root / provider name / build ID; an empty value leaves
// the context unchanged.
Context WithDeploymentRoot(const Context& ctx, std::string_view root);
Context WithProviderName(const Context& ctx, std::string_view name);
Context WithBuildID(const Context& ctx, std::string_view build_id);
std::optional<std::string> DeploymentRoot(const Context& ctx);
std::optional<std::string> BuildID(const Context& ctx);
// The context's provider name when set and not empty, else the provider's kind, else "".
std::string ProviderName(const Context& ctx, const Provider* provider);

struct DeploymentLog {
  Context ctx;           // carries the active log
  std::ostream* writer;  // the synchronised writer
  // Writes the end line ("completed", or "failed" for an error) and closes the log file.
  // Does nothing when the log was already active before BeginDeployment.
  std::function<void(const base::Error&)> finish;
};

// Begins a deployment log unless the context carries an active one. A null writer is standard
// output. Writes "[deployment] environment %q starting" (or "[deployment] starting").
DeploymentLog BeginDeployment(const Context& ctx, std::string_view environment,
                              std::ostream* writer);
// True when the context carries an active deployment log.
bool HasActiveLog(const Context& ctx);

// One provider line: "[provider/KIND/NAME] RESOURCE %q STATE". These write to the active
// log's writer, and nothing when there is none; `writer` is not written to.
void LogProvider(std::ostream* writer, const Context& ctx, const Provider* provider,
                 std::string_view resource, std::string_view name, std::string_view state);
// LogProvider with resource "file" and the file's relative path.
void LogFile(std::ostream* writer, const Context& ctx, const Provider* provider, const File& file,
             std::string_view state);
// "[provider/KIND/NAME] resource %q type %q STATE".
void LogResource(std::ostream* writer, const Context& ctx, const Provider* provider,
                 std::string_view destination, std::string_view mimetype, std::string_view state);

// `url` with the password of its user information replaced by "xxxxx" (unchanged when it
// has none), in the scp-like form "user:password@host:path" too. Every remote or endpoint URL
// goes through this before it is logged or put into an error.
std::string RedactURL(std::string_view url);

}  // namespace quolm::deployment
