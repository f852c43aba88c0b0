// A small HTTP/1.1 server on a free loopback port for tests that fetch web pages: plain or
// TLS (any certificate, weak ones included), one request per connection, and answers that
// misbehave on purpose (never answering, dripping a byte per second).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quolm::testing {

struct WebRequest {
  std::string method;
  std::string target;                          // as sent: path and query
  std::string path;                            // without the query
  std::map<std::string, std::string> headers;  // names in lower case; repeated ones joined
};

struct WebResponse {
  enum class Mode { kNormal, kNeverAnswer, kDrip };
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Mode mode = Mode::kNormal;
};

class WebServer {
 public:
  using Handler = std::function<WebResponse(const WebRequest&)>;

  // TLS when `cert_file` (PEM chain, leaf first) and `key_file` are given. Throws when the
  // server cannot start.
  explicit WebServer(Handler handler, std::string cert_file = "", std::string key_file = "");
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string Origin() const;
  std::vector<WebRequest> Requests() const;

  static WebResponse Html(std::string body);
  static WebResponse Redirect(int status, std::string location);

 private:
  void AcceptLoop();
  void Serve(int fd);

  Handler handler_;
  void* ssl_ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> connections_;
  std::vector<int> open_fds_;
  std::vector<WebRequest> requests_;
};

}  // namespace quolm::testing
