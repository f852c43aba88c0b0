// A minimal HTTP/1.1 client over a raw loopback socket for end-to-end tests: it sends the
// request target exactly as given (no normalization), so tests can send hostile paths.
#pragma once

#include <map>
#include <string>

namespace quolm::testing {

struct HttpResponse {
  int status = 0;  // 0 when the connection failed or the answer was not HTTP
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// Sends `request_head` (request line and headers, without the final empty line; a
// "Connection: close" header is added), then `body`, and reads the answer until the server
// closes.
HttpResponse HttpRaw(int port, const std::string& request_head, const std::string& body = "",
                     int timeout_ms = 60000);
// GET `target` from 127.0.0.1:`port`.
HttpResponse HttpGet(int port, const std::string& target);
// POST `body` as JSON to `target` on 127.0.0.1:`port`.
HttpResponse HttpPostJson(int port, const std::string& target, const std::string& body);

}  // namespace quolm::testing
