// The deploy command's pieces: choosing the deployment target (an environment or a list of
// providers) and the session that resolves secrets from the environment and from files.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "deployment/provider.h"
#include "deployment/secrets.h"
#include "site/website.h"

namespace quolm::cmd::deploy {

// Splits at ",", trims white space and drops empty pieces; duplicates stay.
std::vector<std::string> ParseProviderNames(std::string_view text);

struct Target {
  deployment::HostingEnvironment environment;
  std::string name;  // empty for an explicit provider list
};

// The providers to deploy to: --providers, --environment, or the environment "default" (with
// a notice on `out`).
base::Result<Target> DeploymentEnvironment(const site::Website& website,
                                           std::string_view environment_name,
                                           std::string_view provider_names, std::ostream& out);

// The settings of the target's providers checked before anything is built: "provider %q: %w"
// for each that fails, joined. A target that does not resolve passes here and is reported after
// the build, by DeploymentEnvironment.
base::Error CheckTargetSettings(const site::Website& website, std::string_view environment_name,
                                std::string_view provider_names);

// Secrets from environment variables first, then from files relative to the site directory.
deployment::Session DeploymentSession(const site::Website& website);

}  // namespace quolm::cmd::deploy
