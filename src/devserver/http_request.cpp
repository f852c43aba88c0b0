/*
 * Works out answers from header text with plain functions that keep no state. ParseRange turns a
 * Range value and a size into a RangeRequest, which ContentRange formats for the reply.
 * AllowedHosts builds the list that HostAllowed compares a request's Host value with.
 */
#include "devserver/http_request.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace quolm::devserver {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Changes ASCII letters only, whatever the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

// A non-empty run of decimal digits that fits in int64_t.
std::optional<int64_t> Digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Tests before multiplying, as signed overflow is undefined. At 922337203685477580 a next
    // digit 7 still fits, while 8 lowers the limit to 922337203685477579 and is refused.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

RangeRequest ParseRange(std::string_view header, int64_t size) {
  RangeRequest whole;
  header = Trim(header);
  size_t eq = header.find('=');
  if (eq == std::string_view::npos || !EqualsIgnoreCase(Trim(header.substr(0, eq)), "bytes")) {
    return whole;
  }
  std::string_view set = header.substr(eq + 1);
  int ranges = 0;
  RangeRequest one;
  // Empty list elements are allowed ("bytes=0-1,,"); at least one range is required.
  for (size_t start = 0; start <= set.size();) {
    size_t comma = std::min(set.find(',', start), set.size());
    std::string_view spec = Trim(set.substr(start, comma - start));
    start = comma + 1;
    if (spec.empty()) continue;
    size_t dash = spec.find('-');
    // One malformed element voids the whole header, even after a valid range.
    if (dash == std::string_view::npos) return whole;
    std::string_view first_text = spec.substr(0, dash);
    std::string_view last_text = spec.substr(dash + 1);
    ++ranges;
    if (first_text.empty()) {
      auto suffix = Digits(last_text);
      if (!suffix) return whole;
      if (*suffix == 0 || size == 0) {
        one = {RangeRequest::kUnsatisfiable, 0, 0};
      } else {
        // For size 1000, "-200" gives start 800 and length 200; "-5000" is cut to the full 1000
        // bytes.
        int64_t length = std::min(*suffix, size);
        one = {RangeRequest::kPartial, size - length, length};
      }
      continue;
    }
    auto first = Digits(first_text);
    if (!first) return whole;
    int64_t last = size - 1;
    if (!last_text.empty()) {
      auto given = Digits(last_text);
      // Compares the position as given, before clamping. For size 1000, "2000-3000" is therefore
      // well formed and reaches the unsatisfiable case, although its clamped last position would
      // be 999.
      if (!given || *given < *first) return whole;
      last = std::min(*given, size - 1);
    }
    // Ruling this out first keeps the length below at least 1. For size 0, "0-" has last = -1 and
    // ends here.
    if (*first >= size) {
      one = {RangeRequest::kUnsatisfiable, 0, 0};
    } else {
      one = {RangeRequest::kPartial, *first, last - *first + 1};
    }
  }
  // Each range overwrites the one before, so the result holds only for a count of exactly one;
  // "bytes=," counts none.
  if (ranges != 1) return whole;
  return one;
}

std::string ContentRange(const RangeRequest& range, int64_t size) {
  // Start 800 and length 200 of 1000 give "bytes 800-999/1000", the last position being inclusive.
  // Other kinds name the size alone.
  if (range.kind != RangeRequest::kPartial) return "bytes */" + std::to_string(size);
  return "bytes " + std::to_string(range.start) + "-" +
         std::to_string(range.start + range.length - 1) + "/" + std::to_string(size);
}

std::vector<std::string> AllowedHosts(std::string_view host, int port) {
  std::string named(host);
  // A bare IPv6 address needs brackets to keep its colons apart from the port's: "::1" becomes
  // "[::1]".
  if (named.find(':') != std::string::npos && named.front() != '[') named = "[" + named + "]";
  std::vector<std::string> out;
  for (std::string name :
       {std::string("localhost"), std::string("127.0.0.1"), std::string("[::1]"), named}) {
    for (char& c : name) c = Lower(c);
    name += ":" + std::to_string(port);
    // Compared after lower-casing and adding the port, so a host of "LOCALHOST" adds no second
    // entry.
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  return out;
}

// The port is part of the comparison: with "localhost:8080" allowed, "localhost" alone is refused.
bool HostAllowed(std::string_view header, const std::vector<std::string>& allowed) {
  header = Trim(header);
  return std::any_of(allowed.begin(), allowed.end(),
                     [&](const std::string& name) { return EqualsIgnoreCase(header, name); });
}

std::string RequestLogLine(std::string_view method, std::string_view path,
                           std::string_view remote) {
  std::string line(method);
  // "GET" is padded to five columns; a longer method such as "DELETE" is kept whole and shifts the
  // path.
  if (line.size() < 5) line.append(5 - line.size(), ' ');
  line.append(" ").append(path).append(" (").append(remote).append(")\n");
  return line;
}

}  // namespace quolm::devserver
