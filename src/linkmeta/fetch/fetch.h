// HTTP(S) fetching for link scraping: requests with the library's user agent, status rules,
// composed errors, bounded bodies and time limits, and the TLS details of the connection.
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/url.h"
#include "document/node.h"

namespace quolm::linkmeta::fetch {

// Bodies larger than this (after any content decoding, so compressed bombs are bounded too)
// fail with an error instead of being held in memory.
inline constexpr size_t kMaxBodyBytes = size_t{10} << 20;
// Redirects followed per request; one more fails the fetch.
inline constexpr long kMaxRedirects = 10;

// "fetch error": the first line of every failed fetch.
const base::Error& ErrFetch();

// Cancellation of a fetch in flight: set `cancelled` from any thread.
struct Context {
  std::atomic<bool> cancelled{false};
};
// A context that nothing cancels.
const Context& Background();

// Header names with their values, in the order given.
using Headers = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct Request {
  const Context* context = nullptr;
  std::string method;
  base::Url url;
  // Canonical header names with one value each, in sending order; "User-Agent" first.
  std::vector<std::pair<std::string, std::string>> headers;
};

// What the verified test reads from the TLS connection that delivered the final response.
struct TlsDetails {
  bool used = false;
  // The protocol's numeric version code (0x0303 for TLS 1.2).
  int version = 0;
  // The server's certificate; null when it sent none.
  std::shared_ptr<X509> certificate;
  // The chain was verified against the trusted roots (see chain_error otherwise).
  bool chain_verified = false;
  // Why the chain was refused, apart from the security-level findings below (empty when it
  // was not refused for another reason).
  std::string chain_error;
  // The chain was also refused for a key or digest too weak for the security level; the
  // verified test names those through its algorithm and key checks.
  bool weak_only = false;
};

struct Response {
  // Set once a status line and its headers arrived.
  bool received = false;
  int status = 0;
  // The URL of the final response after redirects, and how many were followed.
  std::string final_url;
  long redirects = 0;
  std::string content_type;
  std::string body;
  // A failure after the headers arrived (reading the body, the time limit, the size cap).
  base::Error body_error;
  TlsDetails tls;
};

// The URL as shown in progress lines and errors: user information is never written out.
std::string DisplayHref(const base::Url& url);
// The same for text that may not parse as a URL: whatever sits between "//" and the last "@"
// of the authority is removed.
std::string RedactedText(std::string_view href);
// The standard reason text of an HTTP status code ("Not Found"); empty when unknown.
std::string_view StatusText(int status);
// Header names in canonical form ("content-type" -> "Content-Type").
std::string CanonicalHeaderName(std::string_view name);

// Progress lines are whole: concurrent jobs writing to one stream never interleave inside one.
void Progress(bool verbose, std::ostream& w, std::string_view line);

base::Result<Request> NewRequest(const Context& context, std::string_view method,
                                 std::string_view href, const Headers& headers, bool verbose,
                                 std::ostream& w);
// Sends the request; `timeout` (seconds) bounds the whole exchange when positive. Statuses
// 400-599 fail with `response` filled; a failure before any response leaves it not received
// (its TLS details may still be set when the handshake got that far).
base::Error Fetch(const Request& request, int timeout, bool verbose, std::ostream& w,
                  Response& response);
// The response body ("read error" when it could not be read whole).
base::Result<std::string> Bytes(const Request& request, Response& response, bool verbose,
                                std::ostream& w);

struct Page {
  Request request;
  Response response;
  document::Tree tree;
};
base::Error GetHTML(const Context& context, std::string_view href, const Headers& headers,
                    int timeout, bool verbose, std::ostream& w, Page& page);

// The site's home page URL: `href` with its path replaced by "/" (unchanged when the path is
// empty or "/").
base::Result<std::string> RootHref(std::string_view href);

}  // namespace quolm::linkmeta::fetch
