// The standard AWS configuration chain: environment variables, the shared credentials file and
// the shared config file with their profiles, resolved into the few settings S3 requests use.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quolm::deployment::s3 {

// What the chain resolved. Empty fields were set nowhere.
struct AwsConfig {
  std::string profile;  // the profile read: AWS_PROFILE, else "default"
  std::string region;
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;
  std::string ca_bundle;  // a PEM file of trusted certificate authorities
  int max_attempts = 0;   // attempts per request, retries included; 0 when unset
};

// Reads an environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> ProcessEnv(std::string_view name);

// Resolves the chain. Environment variables win over the files, the credentials file over
// the config file for keys. Files: AWS_SHARED_CREDENTIALS_FILE (default ~/.aws/credentials)
// and AWS_CONFIG_FILE (default ~/.aws/config); a missing file is empty. A profile named by
// AWS_PROFILE that neither file holds is an error, as is an unreadable file or a bad number.
// Messages never contain values read from the files.
base::Result<AwsConfig> LoadAwsConfig(const EnvLookup& env = ProcessEnv);

}  // namespace quolm::deployment::s3
