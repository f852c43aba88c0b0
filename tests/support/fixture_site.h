// A fixture website on a loopback server: pages read from tests/fixtures with "{{ORIGIN}}"
// replaced by the server's own origin, and handlers for answers that tests make up.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "support/e2e.h"
#include "support/test_pki.h"
#include "support/web_server.h"

namespace quolm::testing {

class FixtureSite {
 public:
  // Plain HTTP, or HTTPS with `certificate`.
  explicit FixtureSite(const TestCertificate* certificate = nullptr);

  // Serves tests/fixtures/<fixture> at `path` (with its query, when the route is to match one).
  void Page(const std::string& path, const std::string& fixture,
            const std::string& content_type = "text/html; charset=utf-8");
  void Route(const std::string& path, WebResponse response);
  void Handle(const std::string& path, WebServer::Handler handler);

  std::string Origin() const { return server_->Origin(); }
  std::string Url(const std::string& path) const { return Origin() + path; }
  std::vector<WebRequest> Requests() const { return server_->Requests(); }

 private:
  WebResponse Answer(const WebRequest& request);

  std::mutex mu_;
  std::map<std::string, WebServer::Handler> routes_;
  std::unique_ptr<WebServer> server_;
};

}  // namespace quolm::testing
