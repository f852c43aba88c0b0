/*
 * Serves canned answers from a caller's handler, with one thread accepting and one thread per
 * connection. The accept thread registers each descriptor and starts Serve, which does the TLS
 * handshake if a certificate was given, reads one request head, records it, calls the handler and
 * writes the answer in the requested mode. The mutex guards the descriptor list and the request
 * log, while an atomic flag tells waiting loops to stop. Destruction relies on a fixed order: stop
 * accepting, wake the connections, join them, then release the socket and TLS context.
 */
#include "support/web_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace quolm::testing {

namespace {

// Reads or writes through TLS when a session is given.
class Connection {
 public:
  // Takes ownership of the TLS session but not of the descriptor, which Serve closes after this
  // object is gone.
  Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Connection() {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
  }
  long Read(char* buffer, size_t size) {
    if (ssl_ != nullptr) return SSL_read(ssl_, buffer, static_cast<int>(size));
    return ::recv(fd_, buffer, size, 0);
  }
  bool Write(std::string_view data) {
    while (!data.empty()) {
      // Either call may take only part of the data, so the loop drops what was sent and goes on.
      // On the plain path MSG_NOSIGNAL turns a departed client into an error return instead of a
      // SIGPIPE that would end the test process.
      long n = ssl_ != nullptr ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                               : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Splits the request line at its first two spaces and fails if there are fewer. "GET /a?b=1
// HTTP/1.1" gives method GET, target /a?b=1 and path /a.
bool ParseRequest(const std::string& head, WebRequest& request) {
  size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  size_t sp1 = first.find(' ');
  size_t sp2 = first.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  request.method = first.substr(0, sp1);
  request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  request.path = request.target.substr(0, request.target.find('?'));
  size_t pos = line_end + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    pos = end + 2;
    size_t colon = line.find(':');
    // This also skips the blank line that ends the head.
    if (colon == std::string::npos) continue;
    std::string name = Lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    auto& slot = request.headers[name];
    // Two headers with values "a" and "b" end up as "a, b"; an empty earlier value is replaced,
    // not joined.
    slot = slot.empty() ? value : slot + ", " + value;
  }
  return true;
}

}  // namespace

WebServer::WebServer(Handler handler, std::string cert_file, std::string key_file)
    : handler_(std::move(handler)) {
  if (!cert_file.empty()) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    // Test certificates include deliberately weak ones (1024-bit keys, SHA-1 signatures).
    SSL_CTX_set_security_level(ctx, 0);
    if (SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      SSL_CTX_free(ctx);
      throw std::runtime_error("cannot load test certificate " + cert_file);
    }
    ssl_ctx_ = ctx;
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  // The port stays zero, so the system picks a free one, and getsockname reads it back below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t len = sizeof(addr);
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The thread starts last because it uses the listening socket and, through Serve, the TLS
  // context.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

WebServer::~WebServer() {
  stopping_ = true;
  // Once the acceptor has ended, nothing adds to `connections_`, so the joins below can walk it
  // without the lock. They must not hold the lock, since Serve takes it to remove its descriptor
  // and would deadlock. The shutdown calls wake threads blocked on a read.
  acceptor_.join();
  {
    std::lock_guard lock(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : connections_) t.join();
  ::close(listen_fd_);
  if (ssl_ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string WebServer::Origin() const {
  return std::string(ssl_ctx_ != nullptr ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(port_);
}

std::vector<WebRequest> WebServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

WebResponse WebServer::Html(std::string body) {
  WebResponse r;
  r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  r.body = std::move(body);
  return r;
}

WebResponse WebServer::Redirect(int status, std::string location) {
  WebResponse r;
  r.status = status;
  r.reason = status == 301 ? "Moved Permanently" : "Found";
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

void WebServer::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit lets the loop notice `stopping_` even when no client connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

void WebServer::Serve(int fd) {
  SSL* ssl = nullptr;
  if (ssl_ctx_ != nullptr) {
    ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      ERR_clear_error();
      ::close(fd);
      return;
    }
  }
  {
    // The inner block ends this object before the descriptor is closed, so the TLS shutdown still
    // has an open socket to write to.
    Connection conn(fd, ssl);
    std::string head;
    char buffer[4096];
    // Reading stops at the blank line, at end of input, or once 1 MiB has arrived without one. A
    // request body is not waited for.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < (1 << 20)) {
      long n = conn.Read(buffer, sizeof(buffer));
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
    WebRequest request;
    if (head.find("\r\n\r\n") != std::string::npos && ParseRequest(head, request)) {
      {
        std::lock_guard lock(mu_);
        // Logged before the handler runs, so requests that never get an answer are counted too.
        // The lock is released first, so a handler may call Requests(); handlers can run on
        // several threads at once.
        requests_.push_back(request);
      }
      WebResponse response = handler_(request);
      if (response.mode == WebResponse::Mode::kNeverAnswer) {
        while (!stopping_) {
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 50) > 0 && (p.revents & (POLLHUP | POLLERR))) break;
          if (p.revents & POLLIN) {
            char c;
            // Peeking leaves the byte unread; a result of zero means the client has closed its
            // side.
            if (::recv(fd, &c, 1, MSG_PEEK) <= 0) break;
          }
        }
      } else {
        std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason +
                          "\r\nConnection: close\r\n";
        for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
        out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n\r\n";
        if (response.mode == WebResponse::Mode::kDrip) {
          bool ok = conn.Write(out);
          for (size_t i = 0; ok && i < response.body.size() && !stopping_; ++i) {
            ok = conn.Write(std::string_view(response.body).substr(i, 1));
            // Twenty sleeps of 50 ms make one second per byte, so a five-byte body takes about
            // five seconds. The short slices let the destructor interrupt the wait.
            for (int t = 0; t < 20 && !stopping_; ++t) {
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
          }
        } else if (request.method != "HEAD") {
          conn.Write(out + response.body);
        } else {
          conn.Write(out);
        }
      }
    }
  }
  {
    std::lock_guard lock(mu_);
    std::erase(open_fds_, fd);
  }
  ::close(fd);
}

}  // namespace quolm::testing
