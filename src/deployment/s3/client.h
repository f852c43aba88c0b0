// A small S3 client on libcurl: object HEAD and PUT requests signed with AWS Signature
// Version 4, path-style or virtual-host addressing, retries of transient failures, and
// errors that carry the service's error code without ever showing credentials.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quolm::deployment::s3 {

struct ClientOptions {
  // scheme://host[:port] of the service; user information, if any, is neither sent nor shown.
  std::string base_endpoint;
  bool path_style = true;
  std::string region;
  std::string access_key_id;
  std::string secret_access_key;
  std::string ca_bundle;  // empty: the system's trusted authorities
  int max_attempts = 3;
  // How long connecting may take, and how long a request may go without a byte moving either
  // way, before it fails. A request that runs out of time is not retried.
  long timeout_seconds = 30;
};

// The answer to a HEAD: whether the object exists and its ETag as sent (quotes included).
struct HeadResult {
  bool found = false;
  std::string etag;
};

// What to upload: the open local file (read from its start; `path` names it in messages), its
// size and lowercase hexadecimal SHA-256 (signed as the payload hash, so the service rejects a
// body that changed after hashing), and headers.
struct PutRequest {
  std::string bucket;
  std::string key;
  int fd = -1;
  std::string path;
  uint64_t size = 0;
  std::string sha256;
  std::string content_type;
  std::string cache_control;  // empty: not sent
};

// Returns an error to stop a request in flight (cancellation), or success to go on. Called
// often from the thread running the request.
using StopCheck = std::function<base::Error()>;

class Client;

// One connection to the service, reused by the requests made through it. Not thread-safe:
// each thread uses its own.
class Connection {
 public:
  explicit Connection(const Client& client);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // HEAD of the object. A 404 gives `found` false; other failures are errors.
  base::Result<HeadResult> Head(std::string_view bucket, std::string_view key,
                                const StopCheck& stop);
  // PUT of the object from the file.
  base::Error Put(const PutRequest& request, const StopCheck& stop);

 private:
  const Client& client_;
  CURL* curl_;
};

// Shared, read-only settings of all connections. Safe to share between threads.
class Client {
 public:
  explicit Client(ClientOptions options);
  const ClientOptions& options() const { return options_; }
  // The request URL of an object: the key percent-encoded by the signing rules ("/" kept).
  std::string ObjectUrl(std::string_view bucket, std::string_view key) const;

 private:
  ClientOptions options_;
  std::string scheme_;  // "http" or "https"
  std::string host_;    // host[:port]
};

// Percent-encodes a key for a request path: every byte but A-Z a-z 0-9 - . _ ~ and "/".
std::string EncodeKey(std::string_view key);

// The endpoint reduced to scheme, user information and host with port (path, query and
// fragment dropped); an endpoint that does not parse comes back unchanged.
std::string BaseEndpoint(std::string_view endpoint);

}  // namespace quolm::deployment::s3
