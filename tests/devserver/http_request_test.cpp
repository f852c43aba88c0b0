// Request header handling: byte ranges against representations of several sizes, the Host
// check and the request log line.
#include "devserver/http_request.h"

#include <gtest/gtest.h>

namespace quolm::devserver {
namespace {

// Calls the header helpers directly on strings, without a server. ParseRange sorts a Range header
// into partial, whole or unsatisfiable for a given size, and ContentRange turns that result into
// the response header. AllowedHosts builds the accepted names from the listening host and port,
// and HostAllowed checks a Host header against them. The last test fixes the log format.
TEST(ParseRange, FollowsTheByteRangeRules) {
  using K = RangeRequest;
  // Both ends of a range are inclusive, so "0-99" has length 100, and a suffix of 100 from 1000
  // bytes starts at 900. An end of 9223372036854775807 is the largest int64_t, so adding one
  // before clamping to the size would overflow.
  struct Case {
    std::string header;
    int64_t size;
    RangeRequest::Kind kind;
    int64_t start = 0;
    int64_t length = 0;
  } cases[] = {
      {"bytes=0-99", 1000, K::kPartial, 0, 100},
      {"bytes=10-", 1000, K::kPartial, 10, 990},
      {"bytes=-100", 1000, K::kPartial, 900, 100},
      {"BYTES = 5-5 ", 1000, K::kPartial, 5, 1},
      {"bytes=0-99,", 1000, K::kPartial, 0, 100},  // empty list elements
      // Clamped to the representation, never past its end.
      {"bytes=990-5000", 1000, K::kPartial, 990, 10},
      {"bytes=-5000", 1000, K::kPartial, 0, 1000},
      {"bytes=0-9223372036854775807", 1000, K::kPartial, 0, 1000},
      // Unsatisfiable: 416.
      {"bytes=1000-", 1000, K::kUnsatisfiable},
      {"bytes=5000-6000", 1000, K::kUnsatisfiable},
      {"bytes=-0", 1000, K::kUnsatisfiable},
      {"bytes=0-", 0, K::kUnsatisfiable},
      {"bytes=-1", 0, K::kUnsatisfiable},
      // Malformed: ignored, the whole representation.
      {"", 1000, K::kWhole},
      {"bytes=0-99999999999999999999999", 1000, K::kWhole},
      {"bytes=99999999999999999999999-", 1000, K::kWhole},
      {"bytes=-99999999999999999999999", 1000, K::kWhole},
      {"bytes=5-4", 1000, K::kWhole},
      {"bytes=-", 1000, K::kWhole},
      {"bytes=a-b", 1000, K::kWhole},
      {"bytes=+1-2", 1000, K::kWhole},
      {"bytes=1", 1000, K::kWhole},
      {"bytes=", 1000, K::kWhole},
      {"items=0-1", 1000, K::kWhole},
      {"bytes 0-1", 1000, K::kWhole},
      {"bytes=0-1,x", 1000, K::kWhole},
      // Several ranges: the whole representation, however many.
      {"bytes=0-1,5-6", 1000, K::kWhole},
      {"bytes=0-1,5000-6000", 1000, K::kWhole},
  };
  for (const auto& c : cases) {
    RangeRequest r = ParseRange(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header << " of " << c.size;
    // The table leaves start and length at zero for the other kinds, so they are compared only for
    // partial results.
    if (c.kind == K::kPartial) {
      EXPECT_EQ(r.start, c.start) << c.header;
      EXPECT_EQ(r.length, c.length) << c.header;
    }
  }
}

TEST(ParseRange, ContentRangeNamesThePartOrTheSize) {
  // The header names the last byte, not the length: start 0 and length 4 give 0-3.
  EXPECT_EQ(ContentRange(ParseRange("bytes=0-3", 10), 10), "bytes 0-3/10");
  EXPECT_EQ(ContentRange(ParseRange("bytes=-1", 10), 10), "bytes 9-9/10");
  // Ten bytes have offsets 0 to 9, so a start of 10 is unsatisfiable and only the size is named.
  EXPECT_EQ(ContentRange(ParseRange("bytes=10-", 10), 10), "bytes */10");
}

TEST(HostAllowed, AcceptsOnlyTheNamesTheServerListensAs) {
  auto local = AllowedHosts("localhost", 8080);
  auto named = AllowedHosts("Dev.Example", 8080);
  auto v6 = AllowedHosts("::1", 8080);
  // The whole value must match, port included, so a missing port or extra text after a valid host
  // is refused. Letter case and surrounding spaces are ignored. The lists are held by reference
  // and must outlive the table.
  struct Case {
    const std::vector<std::string>& allowed;
    std::string host;
    bool ok;
  } cases[] = {
      {local, "localhost:8080", true},
      {local, "LOCALHOST:8080", true},
      {local, "127.0.0.1:8080", true},
      {local, "[::1]:8080", true},
      {local, " localhost:8080 ", true},
      {named, "dev.example:8080", true},
      {v6, "[::1]:8080", true},
      {local, "localhost", false},
      {local, "localhost:8081", false},
      {local, "attacker.example:8080", false},
      {local, "localhost.attacker.example:8080", false},
      {local, "127.0.0.1:8080.attacker.example", false},
      {local, "", false},
      {named, "example:8080", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HostAllowed(c.host, c.allowed), c.ok) << c.host;
}

TEST(RequestLogLine, PadsTheMethodToFiveColumns) {
  // "GET" is padded to five columns and then separated by a space, while the six letters of
  // "DELETE" are kept whole.
  EXPECT_EQ(RequestLogLine("GET", "/a b", "127.0.0.1:5"), "GET   /a b (127.0.0.1:5)\n");
  EXPECT_EQ(RequestLogLine("DELETE", "/", "[::1]:5"), "DELETE / ([::1]:5)\n");
}

}  // namespace
}  // namespace quolm::devserver
