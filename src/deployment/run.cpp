// Deployment runs: one provider's run with its log lines, and the parallel run of several.
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

#include "base/space.h"
#include "base/text.h"
#include "deployment/errors.h"
#include "deployment/log.h"
#include "deployment/provider.h"
#include "deployment/walk.h"

namespace quolm::deployment {

using base::Error;
using base::Result;

namespace {

// Reduces the result to a word for the log, so the secret's value never gets into the line.
// Failures other than not found and empty become "error".
std::string_view SecretState(const Result<SecretValue>& value) {
  if (value.ok()) return "found";
  if (value.error().Is(ErrSecretNotFound())) return "not_found";
  if (value.error().Is(ErrSecretEmpty())) return "empty";
  return "error";
}

Error Named(std::string_view name, const Error& err) {
  return Error::Wrap(err, "provider " + base::Quote(name));
}

}  // namespace

Error Provider::Deploy(const Context& ctx, const std::string& root, const Session* session,
                       std::string_view mode, std::ostream* writer) {
  return DeployNamed(ctx, "", root, session, mode, writer);
}

// Everything that can be checked happens before the engine's Deploy: settings, mode, readiness,
// the walk and the filter decision for every file. A failure in any of them therefore ends the run
// with nothing handed over for publishing.
Error Provider::DeployNamed(const Context& parent, std::string_view name, const std::string& root,
                            const Session* session, std::string_view mode, std::ostream* writer) {
  static const Session kEmpty;
  if (writer == nullptr) writer = &std::cout;
  if (session == nullptr) session = &kEmpty;
  // Root and name go into the context before BeginDeployment, which reads the root from it to
  // place the log file.
  Context ctx = WithDeploymentRoot(parent, root);
  std::string_view trimmed = base::TrimSpace(name);
  // A name of blanks counts as no name and falls back to the kind.
  ctx = WithProviderName(ctx, trimmed.empty() ? std::string_view(kind) : trimmed);
  // Called from DeployProviders, this finds the log already active, so the run shares its writer
  // and log.finish below does nothing. Called on its own, the run gets a log of its own.
  DeploymentLog log = BeginDeployment(ctx, "", writer);
  ctx = log.ctx;
  writer = log.writer;
  const std::string display = ProviderName(ctx, this);

  LogProvider(writer, ctx, this, "hosting", display, "init");
  // The "failed" line must come before finish: finish deactivates the log, and LogProvider writes
  // nothing after that.
  auto fail = [&](const Error& err) {
    LogProvider(writer, ctx, this, "hosting", display, "failed");
    log.finish(err);
    return err;
  };
  if (Error err = ValidateRoot()) return fail(err);
  if (Error err = ValidateMode(mode)) return fail(err);
  // Resolved for the log alone: a secret in state "not_found" does not stop the run here, and the
  // engine's Ready comes next and can still refuse.
  for (const Secret& secret : secrets.items) {
    LogProvider(writer, ctx, this, "secret", secret.name,
                SecretState(session->ResolveSecret(ctx, secret.key)));
  }
  if (Error err = engine->Ready(ctx, session, *this)) return fail(err);

  auto filter = CompiledFilter::Compile(include, exclude);
  if (!filter.ok()) return fail(filter.error());
  auto walked = WalkDeploymentRoot(root);
  if (!walked.ok()) return fail(walked.error());
  std::vector<File> files;
  for (File& f : *walked) {
    auto in = filter->Includes(f);
    if (!in.ok()) return fail(in.error());
    // Logged before the move below, which may leave `f` without its path.
    LogFile(writer, ctx, this, f, *in ? "included" : "excluded");
    if (*in) files.push_back(std::move(f));
  }

  LogProvider(writer, ctx, this, "hosting", display, "ready");
  if (Error err = engine->Deploy(ctx, session, *this, root, files, mode, writer)) {
    return fail(err);
  }
  log.finish(Error());
  return Error();
}

// Passing this check means every pointer in the map can be dereferenced, which the functions below
// rely on. The first fault in map order is the one reported.
Error ValidateProviders(const HostingProviders& providers) {
  if (providers.empty()) return Error::New("no providers selected");
  for (const auto& [name, provider] : providers) {
    if (name.empty()) return Error::New("provider name is empty");
    if (provider == nullptr) return Error::New("provider " + base::Quote(name) + " is empty");
  }
  return Error();
}

// The result shares its Provider objects with `providers`, since only the pointers are copied.
// Names {"a", "b", "a"} fail at the third, because "a" is already in `selected`.
Result<HostingProviders> SelectProviders(const HostingProviders& providers,
                                         const std::vector<std::string>& names) {
  if (names.empty()) return Error::New("no providers selected");
  HostingProviders selected;
  for (const std::string& name : names) {
    if (name.empty()) return Error::New("provider name is empty");
    if (selected.contains(name)) {
      return Error::New("provider " + base::Quote(name) + " selected more than once");
    }
    auto it = providers.find(name);
    if (it == providers.end()) return Error::New("provider " + base::Quote(name) + " not found");
    if (it->second == nullptr) return Error::New("provider " + base::Quote(name) + " is empty");
    selected[name] = it->second;
  }
  return selected;
}

Error ValidateProviderSettings(const HostingProviders& providers) {
  if (Error err = ValidateProviders(providers)) return err;
  std::vector<Error> failures;
  for (const auto& [name, provider] : providers) {
    // Validates a copy, because Validate attaches an engine and the caller's provider should stay
    // as it was.
    Provider own = *provider;
    if (Error err = own.Validate()) failures.push_back(Named(name, err));
  }
  return Error::Join(std::move(failures));
}

// One provider's failure does not stop the others from being asked. Unlike
// ValidateProviderSettings, this works on the shared objects, so their engines stay attached
// afterwards.
Error ReadyProviders(const HostingProviders& providers, const Context& ctx,
                     const Session* session) {
  if (Error err = ValidateProviders(providers)) return err;
  std::vector<Error> failures;
  for (const auto& [name, provider] : providers) {
    if (Error err = provider->Ready(ctx, session)) failures.push_back(Named(name, err));
  }
  return Error::Join(std::move(failures));
}

// Stops at the first failing provider and returns no partial plan, where ReadyProviders collects
// failures.
Result<std::map<std::string, std::vector<std::string>>> PlanProviders(
    const HostingProviders& providers, const std::string& root) {
  if (Error err = ValidateProviders(providers)) return err;
  std::map<std::string, std::vector<std::string>> plan;
  for (const auto& [name, provider] : providers) {
    if (Error err = provider->Validate()) return Named(name, err);
    auto files = provider->DeploymentFiles(root);
    if (!files.ok()) return Error::Wrap(files.error(), "provider " + base::Quote(name) + " files");
    // Creates the entry even when no file passes the filter, so each planned provider appears in
    // the result.
    auto& paths = plan[name];
    for (const File& f : *files) paths.push_back(f.RelPath());
  }
  return plan;
}

// Runs one thread per provider under a single shared log. Checks that fail before the log begins
// return directly, without a start or end line.
Error DeployProviders(const HostingProviders& providers, const Context& parent,
                      const std::string& root, const Session* session, std::string_view mode,
                      std::ostream* writer) {
  if (writer == nullptr) writer = &std::cout;
  if (Error err = ValidateProviders(providers)) return err;
  if (Error err = ValidateMode(mode)) return err;
  // One provider's bad settings must not leave the others half published: all are checked
  // before any starts.
  if (Error err = ValidateProviderSettings(providers)) return err;
  Context ctx = WithDeploymentRoot(parent, root);
  DeploymentLog log = BeginDeployment(ctx, "", writer);

  std::mutex mu;
  std::vector<Error> failures;
  std::vector<std::thread> tasks;
  tasks.reserve(providers.size());
  for (const auto& [name, provider] : providers) {
    // The name and pointer are copied because the loop variables move on while the thread runs.
    // The rest is captured by reference, which holds because the threads are joined before this
    // function's locals go away.
    tasks.emplace_back([&, name = name, provider = provider] {
      // Each task works on its own copy: validation attaches the engine to the provider.
      Provider own = *provider;
      Error err = own.DeployNamed(log.ctx, name, root, session, mode, log.writer);
      if (!err) return;
      // The lock covers just the shared list, not the deployment itself. Failures are therefore
      // joined in the order the tasks finish, not in map order.
      std::lock_guard lock(mu);
      failures.push_back(Named(name, err));
    });
  }
  // Joining comes first so that `failures` can be read without the lock and no provider is still
  // writing when finish closes the log file.
  for (auto& t : tasks) t.join();
  Error result = Error::Join(std::move(failures));
  log.finish(result);
  return result;
}

// An unknown, empty or repeated name fails in the selection, before any provider is validated or
// started.
Error DeployEnvironment(const HostingEnvironment& environment, const Context& ctx,
                        const HostingProviders& providers, const std::string& root,
                        const Session* session, std::string_view mode, std::ostream* writer) {
  auto selected = SelectProviders(providers, environment);
  if (!selected.ok()) return selected.error();
  return DeployProviders(*selected, ctx, root, session, mode, writer);
}

}  // namespace quolm::deployment
