/*
 * Sends one HTTP request over a fresh loopback connection and parses whatever comes back. The GET
 * and POST helpers just build a request head; HttpRaw does the work in three steps: send, collect
 * the raw answer until it is complete, closed or out of time, then split it into status, headers
 * and body. Failures are not thrown: a refused connection or an answer without a full HTTP/1.x
 * head comes back with status 0.
 */
#include "support/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace quolm::testing {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Joins the chunks of a chunked body. In "5\r\nhello\r\n0\r\n\r\n" the size line ends at 1 and
// gives n = 5, "hello" is copied from 3, and pos moves to 1 + 2 + 5 + 2 = 10, where the size 0
// ends the loop. A body cut short yields the part that arrived.
std::string Dechunk(const std::string& body) {
  std::string out;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t eol = body.find("\r\n", pos);
    if (eol == std::string::npos) break;
    size_t n = std::strtoul(body.substr(pos, eol - pos).c_str(), nullptr, 16);
    if (n == 0) break;
    out += body.substr(eol + 2, n);
    pos = eol + 2 + n + 2;
  }
  return out;
}

// True once a response with a Content-Length has all its body, for peers that keep the
// connection open despite "Connection: close".
bool Complete(const std::string& raw) {
  size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  std::string head = Lower(raw.substr(0, head_end));
  // The leading line break keeps a name that merely ends in "content-length" from matching. The
  // pattern is 17 characters long, so the number is read from at + 17; strtoul skips the space
  // before it.
  size_t at = head.find("\r\ncontent-length:");
  if (at == std::string::npos) return false;
  size_t length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
  return raw.size() - head_end - 4 >= length;
}

}  // namespace

HttpResponse HttpRaw(int port, const std::string& request_head, const std::string& body,
                     int timeout_ms) {
  HttpResponse r;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return r;
  }
  std::string request = request_head + "\r\nConnection: close\r\n\r\n" + body;
  for (size_t sent = 0; sent < request.size();) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a fatal SIGPIPE.
    // The answer is still read afterwards, as a server may reject a request before taking all of
    // it.
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buf[65536];
  // One deadline covers the whole answer, so a peer that trickles bytes cannot extend it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
    if (Complete(raw)) break;
  }
  close(fd);
  size_t head_end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.", 0) != 0 || head_end == std::string::npos) return r;
  // In "HTTP/1.1 200 OK" the first space is at 8, so the number is read from 9.
  r.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
  size_t pos = raw.find("\r\n") + 2;
  while (pos < head_end) {
    // The last header ends at head_end itself, so this search succeeds for every line and pos then
    // passes head_end. A repeated header keeps its last value.
    size_t eol = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, eol - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      size_t v = line.find_first_not_of(' ', colon + 1);
      r.headers[Lower(line.substr(0, colon))] = v == std::string::npos ? "" : line.substr(v);
    }
    pos = eol + 2;
  }
  r.body = raw.substr(head_end + 4);
  if (Lower(r.headers["transfer-encoding"]) == "chunked") r.body = Dechunk(r.body);
  return r;
}

HttpResponse HttpGet(int port, const std::string& target) {
  return HttpRaw(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port));
}

}  // namespace quolm::testing

namespace quolm::testing {

HttpResponse HttpPostJson(int port, const std::string& target, const std::string& body) {
  // The head ends without a line break because HttpRaw adds one before its own header.
  return HttpRaw(
      port,
      "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()),
      body);
}

}  // namespace quolm::testing
