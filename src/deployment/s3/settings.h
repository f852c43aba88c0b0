// The S3 engine's settings: a provider's `config` decoded and checked (bucket, region,
// addressing style, Cache-Control, conditional mode, parallel uploads).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "deployment/provider.h"

namespace quolm::deployment::s3 {

inline constexpr int kDefaultWorkers = 10;
// Seconds an endpoint may take to accept a connection, or stay silent during a request.
inline constexpr int64_t kDefaultNetworkTimeout = 30;
inline constexpr int64_t kMaxNetworkTimeout = 86400;

struct Settings {
  std::string bucket;
  std::string region;            // "auto" when not set
  std::string addressing_style;  // "path" (the default) or "virtual"
  bool use_path_style = true;
  std::string cache_control;     // empty: no Cache-Control header
  std::string conditional_mode;  // empty or "etag"
  int workers = kDefaultWorkers;
  int64_t network_timeout = kDefaultNetworkTimeout;
};

// Decodes and completes the settings: defaults, the addressing style, and with path-style
// addressing and no `bucket` the bucket named by the endpoint's path. Refuses a bucket name
// outside the S3 naming rules, control characters in `cache_control` and `region` (both end up
// in request headers), and a `network_timeout` outside 1..kMaxNetworkTimeout seconds.
base::Result<Settings> NewSettings(const Provider& provider);

// NewSettings, then the checks a deployment needs before any request: a bucket for path
// style, a known conditional mode, and declarations of both access keys.
base::Result<Settings> ValidateSettings(const Provider& provider);

// Whether a bucket name follows the S3 naming rules: 3 to 63 lowercase letters, digits, dots
// and hyphens, beginning and ending with a letter or digit, no two adjacent dots, and not an
// IPv4 address.
bool ValidBucketName(std::string_view name);

// Whether text holds a control character that a header value must not carry (tab aside).
bool HasControlCharacter(std::string_view text);

}  // namespace quolm::deployment::s3
