// Request header handling of the development server, kept apart from the HTTP library so that
// it can be tested and fuzzed alone: byte ranges, the Host check and the request log line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quolm::devserver {

// What a Range header asks of a representation of `size` bytes.
struct RangeRequest {
  enum Kind {
    kWhole,          // no usable range: 200 with the whole representation
    kPartial,        // one satisfiable range: 206 with `start` and `length`
    kUnsatisfiable,  // 416 with "Content-Range: bytes */size"
  };
  Kind kind = kWhole;
  int64_t start = 0;
  int64_t length = 0;
};

// Reads a Range header value ("bytes=" and a list of "first-last", "first-" or "-suffix")
// against a representation of `size` bytes. A header that does not follow that grammar (other
// units, digits that overflow, a last position before the first) is ignored, as HTTP asks.
// More than one range is answered with the whole representation, which HTTP allows: a page of
// the development server never needs several parts, and one answer bounds the work. One
// range is clamped to the representation; it is unsatisfiable when it starts at or past its
// end, or is a suffix of zero bytes.
RangeRequest ParseRange(std::string_view header, int64_t size);

// The value of "Content-Range" for a partial answer.
std::string ContentRange(const RangeRequest& range, int64_t size);

// The Host header values a server listening as `host` on `port` answers: localhost,
// 127.0.0.1, [::1] and `host` itself (IPv6 addresses bracketed), each with the port;
// lower-cased.
std::vector<std::string> AllowedHosts(std::string_view host, int port);

// True when `header` (the request's Host value) names one of `allowed`; names compare
// without regard to letter case. A request from a page that reached this server under
// another name (DNS rebinding) is refused.
bool HostAllowed(std::string_view header, const std::vector<std::string>& allowed);

// The request log line: the method left-aligned in five columns, the path and the client's
// address, ending in a line break.
std::string RequestLogLine(std::string_view method, std::string_view path, std::string_view remote);

}  // namespace quolm::devserver
