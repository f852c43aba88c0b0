/*
 * Answers HTTP requests for tests from a table that maps paths to handlers. Files and fixed
 * responses are wrapped as handlers too, so a request takes the same way through Answer whatever
 * registered its route. Tests may add routes while the server is answering, so mu_ guards routes_.
 */
#include "support/fixture_site.h"

#include "support/process.h"

namespace quolm::testing {

FixtureSite::FixtureSite(const TestCertificate* certificate) {
  auto handler = [this](const WebRequest& request) { return Answer(request); };
  server_ = certificate == nullptr ? std::make_unique<WebServer>(handler)
                                   : std::make_unique<WebServer>(handler, certificate->cert_file,
                                                                 certificate->key_file);
}

void FixtureSite::Page(const std::string& path, const std::string& fixture,
                       const std::string& content_type) {
  std::string body = ReadFixture(fixture);
  const std::string origin = Origin();
  // The search resumes after the inserted origin, so inserted text is not scanned again.
  for (size_t at = body.find("{{ORIGIN}}"); at != std::string::npos;
       at = body.find("{{ORIGIN}}", at + origin.size())) {
    body.replace(at, 10, origin);
  }
  WebResponse response;
  response.headers.emplace_back("Content-Type", content_type);
  response.body = std::move(body);
  Route(path, std::move(response));
}

void FixtureSite::Route(const std::string& path, WebResponse response) {
  Handle(path, [response](const WebRequest&) { return response; });
}

void FixtureSite::Handle(const std::string& path, WebServer::Handler handler) {
  std::lock_guard lock(mu_);
  routes_[path] = std::move(handler);
}

WebResponse FixtureSite::Answer(const WebRequest& request) {
  WebServer::Handler handler;
  {
    std::lock_guard lock(mu_);
    // The full target goes first, so a route for "/a?x=1" wins over one for "/a", which still
    // answers "/a?x=2".
    auto found = routes_.find(request.target);
    if (found == routes_.end()) found = routes_.find(request.path);
    if (found != routes_.end()) handler = found->second;
  }
  // The handler is a copy and runs without the lock, so it may itself call Route or Handle without
  // a deadlock.
  if (handler) return handler(request);
  WebResponse missing;
  missing.status = 404;
  missing.reason = "Not Found";
  missing.headers.emplace_back("Content-Type", "text/plain");
  missing.body = "404 page not found\n";
  return missing;
}

}  // namespace quolm::testing
