// The S3 engine's settings: a provider's `config` decoded and checked (bucket, region,
// addressing style, Cache-Control, conditional mode, parallel uploads).
#pragma once

#include <string>

#include "base/error.h"
#include "deployment/provider.h"

namespace quolm::deployment::s3 {

inline constexpr int kDefaultWorkers = 10;

struct Settings {
  std::string bucket;
  std::string region;            // "auto" when not set
  std::string addressing_style;  // "path" (the default) or "virtual"
  bool use_path_style = true;
  std::string cache_control;     // empty: no Cache-Control header
  std::string conditional_mode;  // empty or "etag"
  int workers = kDefaultWorkers;
};

// Decodes and completes the settings: defaults, the addressing style, and with path-style
// addressing and no `bucket` the bucket named by the endpoint's path.
base::Result<Settings> NewSettings(const Provider& provider);

// NewSettings, then the checks a deployment needs before any request: a bucket for path
// style, a known conditional mode, and declarations of both access keys.
base::Result<Settings> ValidateSettings(const Provider& provider);

}  // namespace quolm::deployment::s3
