// Hosting providers (one entry of the site's `providers` map) and environments (lists of
// provider names): decoding, validation, the file walk with filters, and deployment runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "data/fields.h"
#include "data/value.h"
#include "deployment/context.h"
#include "deployment/engine.h"
#include "deployment/file.h"
#include "deployment/secrets.h"

namespace quolm::deployment {

// Regular expressions (RE2 syntax, matching anywhere) over relative paths and MIME types.
struct FilterRules {
  std::vector<std::string> paths;
  std::vector<std::string> types;
};

// The engine settings record that `config` decodes into, declared field by field
// (data/fields.h); a value of the wrong type fails with "KEY: cannot use TYPE as TYPE".
data::FieldTable ConfigFields();

struct Provider {
  std::string kind;
  std::string endpoint;
  std::string base_url;
  data::TemplateData config;  // null when absent
  Secrets secrets;
  FilterRules include;
  FilterRules exclude;
  // Attached by ValidateRoot (from the registry); absent after decoding.
  std::shared_ptr<Engine> engine;

  // Decodes one entry of the `providers` map (a map value). Unknown keys are ignored; a key of
  // the wrong type fails with "KEY: expected TYPE, got TYPE".
  static base::Result<Provider> FromValue(const data::Value& value);

  // The kind.
  std::string DisplayName() const { return kind; }
  // Fills `target` from `config` (through its JSON form); an absent or empty config leaves it
  // untouched. "encode config: %w", "decode config: %w".
  base::Error DecodeConfig(const data::FieldTable& target) const;
  // True when `config` holds `key`.
  bool HasConfigKey(std::string_view key) const;
  // Where `rel` is published: "/rel" (escaped as a URL path) without base_url, else base_url
  // joined with rel. Userinfo passwords of base_url are redacted.
  std::string DestinationURL(std::string_view rel) const;

  // Kind, endpoint, engine lookup (attaches the engine), secret declarations, filter.
  base::Error ValidateRoot();
  // ValidateRoot, then the engine's Validate.
  base::Error Validate();
  // ValidateRoot, then the engine's Ready (a null session is an empty one).
  base::Error Ready(const Context& ctx, const Session* session);
  // Root validation, walk and filter, without logging.
  base::Result<std::vector<File>> DeploymentFiles(const std::string& root);
  // DeployNamed with an empty name.
  base::Error Deploy(const Context& ctx, const std::string& root, const Session* session,
                     std::string_view mode, std::ostream* writer);
  // One provider's run: log, validate, resolve secrets for the log, Ready, walk and filter,
  // then the engine's Deploy. A null writer is standard output.
  base::Error DeployNamed(const Context& ctx, std::string_view name, const std::string& root,
                          const Session* session, std::string_view mode, std::ostream* writer);
};

// The site's `providers`: name to provider; a null pointer is an entry written with no body.
using HostingProviders = std::map<std::string, std::shared_ptr<Provider>>;

// Decodes the `providers` value of the site (a map or null).
base::Result<HostingProviders> DecodeProviders(const data::Value& value);

// "no providers selected", "provider name is empty", "provider %q is empty".
base::Error ValidateProviders(const HostingProviders& providers);
// The named providers, each once: "provider %q selected more than once", "provider %q not found".
base::Result<HostingProviders> SelectProviders(const HostingProviders& providers,
                                               const std::vector<std::string>& names);
// Each provider's Validate (its kind, secrets, filters and engine settings) in map order;
// failures joined, each as "provider %q: %w". Nothing is contacted or read.
base::Error ValidateProviderSettings(const HostingProviders& providers);
// Each provider's Ready in map order; failures joined, each as "provider %q: %w".
base::Error ReadyProviders(const HostingProviders& providers, const Context& ctx,
                           const Session* session);
// Each provider's relative file paths in walk order.
base::Result<std::map<std::string, std::vector<std::string>>> PlanProviders(
    const HostingProviders& providers, const std::string& root);
// Deploys every provider in parallel; failures joined, each as "provider %q: %w". When the
// settings of any provider are invalid (ValidateProviderSettings), none is started.
base::Error DeployProviders(const HostingProviders& providers, const Context& ctx,
                            const std::string& root, const Session* session, std::string_view mode,
                            std::ostream* writer);

// An environment: provider names. Each operation selects them from `providers` first.
using HostingEnvironment = std::vector<std::string>;
base::Error DeployEnvironment(const HostingEnvironment& environment, const Context& ctx,
                              const HostingProviders& providers, const std::string& root,
                              const Session* session, std::string_view mode, std::ostream* writer);

}  // namespace quolm::deployment
