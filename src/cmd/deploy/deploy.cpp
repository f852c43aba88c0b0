// The deploy command: builds the website afresh and publishes the build to the providers of
// one environment, or of an explicit provider list, in parallel.
#include "cmd/deploy/deploy.h"

#include <memory>

#include "base/path.h"
#include "base/space.h"
#include "base/text.h"
#include "base/uuid.h"
#include "cli/command.h"
#include "cmd/build/setup.h"
#include "cmd/handlers.h"
#include "deployment/log.h"
#include "site/build.h"
#include "site/render.h"

namespace quolm::cmd::deploy {

using base::Error;
using base::Result;

std::vector<std::string> ParseProviderNames(std::string_view text) {
  std::vector<std::string> names;
  size_t start = 0;
  // The bound includes the end of the text, so the piece after a last comma is visited too. For
  // "a," the second pass starts at 2, finds an empty piece and drops it, then start becomes 3 and
  // the loop ends.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view name = base::TrimSpace(text.substr(start, comma - start));
    if (!name.empty()) names.emplace_back(name);
    start = comma + 1;
  }
  return names;
}

namespace {

// Stops at the first bad name. A list such as "," parses to no names at all and is refused here,
// so it cannot pass as a deployment to nothing.
Error CheckProviderNames(const site::Website& website, const std::vector<std::string>& names) {
  if (names.empty()) return Error::New("no providers selected");
  for (const std::string& name : names) {
    if (name.empty()) return Error::New("provider name is empty");
    // Providers may be null when the website has none configured; the lookup is skipped then and
    // each name counts as not found.
    const auto* entry = website.providers.IsNull() ? nullptr : website.providers.Find(name);
    if (entry == nullptr) return Error::New("provider " + base::Quote(name) + " not found");
    if (entry->IsNull()) return Error::New("provider " + base::Quote(name) + " is empty");
  }
  return Error();
}

}  // namespace

Result<Target> DeploymentEnvironment(const site::Website& website,
                                     std::string_view environment_name,
                                     std::string_view provider_names, std::ostream& out) {
  if (!environment_name.empty() && !provider_names.empty()) {
    return Error::New("--providers and --environment are mutually exclusive");
  }
  if (!provider_names.empty()) {
    // The empty name marks an explicit list. Deploy tests it to decide whether a deployment log is
    // started.
    Target target{ParseProviderNames(provider_names), ""};
    if (Error err = CheckProviderNames(website, target.environment)) return err;
    return target;
  }
  std::string name(environment_name);
  if (name.empty()) {
    name = "default";
    out << "No deployment target specified; using default environment " << base::Quote(name)
        << "\n";
  }
  auto list = website.DeploymentEnvironment(name);
  if (!list.ok()) return list.error();
  return Target{*list, name};
}

// Follows the same choice of target as DeploymentEnvironment but prints no notice, so the default
// environment is announced once. Each failure to resolve, decode or select returns success; only
// the result of ValidateProviderSettings can stop the command here.
Error CheckTargetSettings(const site::Website& website, std::string_view environment_name,
                          std::string_view provider_names) {
  if (!environment_name.empty() && !provider_names.empty()) return Error();
  std::vector<std::string> names;
  if (!provider_names.empty()) {
    names = ParseProviderNames(provider_names);
  } else {
    auto list =
        website.DeploymentEnvironment(environment_name.empty() ? "default" : environment_name);
    if (!list.ok()) return Error();
    names = *list;
  }
  auto providers = deployment::DecodeProviders(data::Value(website.providers));
  // Deploy decodes the providers again after the build and reports the failure there, with
  // "site.providers" added.
  if (!providers.ok()) return Error();
  auto selected = deployment::SelectProviders(*providers, names);
  if (!selected.ok()) return Error();
  return deployment::ValidateProviderSettings(*selected);
}

deployment::Session DeploymentSession(const site::Website& website) {
  deployment::Session session;
  std::string base_dir;
  // File secrets are looked up from the directory holding the settings file. The base stays empty
  // when the website has no URI or its path is empty.
  if (website.uri && !website.uri->path.empty()) base_dir = base::DirPath(website.uri->path);
  session.secret_providers = {std::make_shared<deployment::EnvSecretProvider>("env"),
                              std::make_shared<deployment::FileSecretProvider>("files", base_dir)};
  return session;
}

}  // namespace quolm::cmd::deploy

namespace quolm::cmd::handlers {

// The order is: check the settings, build, choose the target, decode the providers, deploy.
// Nothing is published unless all steps before the last succeed.
Error Deploy(Command& c) {
  site::InstallBuiltins();
  const auto& options = c.options();
  auto build = NewBuild(c, base::NewUuid());
  if (!build.ok()) return build.error();
  // Runs before Execute so that wrong provider settings are reported without waiting for a build.
  if (Error err = deploy::CheckTargetSettings(*(*build)->website, options.Get("environment"),
                                              options.Get("providers"))) {
    return err;
  }
  if (Error err = (*build)->Execute()) return err;
  const std::string root = (*build)->uri->path;
  std::shared_ptr<site::Website> website = (*build)->website;

  // The target is resolved on the website after Execute, so a missing environment or provider is
  // reported only once the build is done.
  auto target = deploy::DeploymentEnvironment(*website, options.Get("environment"),
                                              options.Get("providers"), c.out());
  if (!target.ok()) return target.error();
  auto providers = deployment::DecodeProviders(data::Value(website->providers));
  if (!providers.ok()) return Error::Wrap(providers.error(), "site.providers");

  // An incremental build is published in overlay mode, any other build in replacement mode.
  std::string_view mode =
      (*build)->incremental ? deployment::kModeOverlay : deployment::kModeReplacement;
  deployment::Context ctx = deployment::WithDeploymentRoot(deployment::Context(), root);
  std::ostream* writer = &c.out();
  // Does nothing by default, so the call after the deployment needs no test for whether a log was
  // started.
  std::function<void(const Error&)> finish = [](const Error&) {};
  // Only a named environment gets a deployment log. Context, writer and finish are replaced
  // together, so the deployment below runs with the log's own set.
  if (!target->name.empty()) {
    deployment::DeploymentLog log = deployment::BeginDeployment(ctx, target->name, writer);
    ctx = log.ctx;
    writer = log.writer;
    finish = log.finish;
  }
  deployment::Session session = deploy::DeploymentSession(*website);
  Error err = deployment::DeployEnvironment(target->environment, ctx, *providers, root, &session,
                                            mode, writer);
  // Called before the error is returned, so the log is finished after a failed deployment as well
  // as a successful one.
  finish(err);
  if (err) return err;
  c.out() << "\nBuild \"" << (*build)->id << "\" deployed\n";
  return Error();
}

}  // namespace quolm::cmd::handlers
