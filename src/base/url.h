// URL references: parsing (RFC 3986 reference syntax), re-serialisation, resolution with
// dot-segment removal, escaping per component, and redaction of passwords for display.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quolm::base {

struct Userinfo {
  std::string username;  // decoded
  std::string password;  // decoded
  bool has_password = false;

  // "user" or "user:password", escaped as userinfo.
  std::string String() const;
  bool operator==(const Userinfo&) const = default;
};

// Query parameters: each key with its values in order of appearance; keys sorted.
using QueryValues = std::map<std::string, std::vector<std::string>>;

// A parsed URL reference. The text form is String(); Parse(String()) gives the same URL.
struct Url {
  std::string scheme;  // lower case
  std::string opaque;  // encoded opaque data ("mailto:x@y" has opaque "x@y")
  std::optional<Userinfo> user;
  std::string host;          // host or host:port, decoded
  std::string path;          // decoded
  std::string raw_path;      // the encoded path when it differs from the default escaping of `path`
  bool omit_host = false;    // "file:/x": an empty authority that is not written back
  bool force_query = false;  // a "?" with an empty query
  std::string raw_query;     // encoded, without "?"
  std::string fragment;      // decoded, without "#"
  std::string raw_fragment;  // the encoded fragment when it differs from the default escaping

  // Parses a URL reference; errors read like `parse "%zz": invalid URL escape "%zz"`.
  static Result<Url> Parse(std::string_view raw);

  std::string String() const;
  // String() with the password, if any, shown as "xxxxx".
  std::string Redacted() const;
  // The path as written in the URL (raw_path when it is a valid encoding of path).
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  // The host without port and without IPv6 brackets.
  std::string Hostname() const;
  // The port without colon, or empty.
  std::string Port() const;
  // The encoded path and query as sent in an HTTP request line ("/" for an empty path).
  std::string RequestUri() const;
  // True when the URL has a scheme.
  bool IsAbs() const { return !scheme.empty(); }
  // The query parsed into values; malformed pairs are dropped.
  QueryValues Query() const;

  // RFC 3986 section 5.2 resolution of `ref` against this URL, dot segments removed.
  Url ResolveReference(const Url& ref) const;
  // Parses `ref` and resolves it against this URL.
  Result<Url> Resolve(std::string_view ref) const;
  // This URL with the elements joined onto its path and the result cleaned; a trailing
  // slash of the last element is kept.
  Url JoinPath(const std::vector<std::string>& elements) const;

  // Sets path and raw_path from an escaped path; an invalid escape is an error.
  Error SetEscapedPath(std::string_view escaped);
  Error SetEscapedFragment(std::string_view escaped);

  bool operator==(const Url&) const = default;
};

// Escapes a text for use as one path segment ("/" becomes %2F).
std::string PathEscape(std::string_view text);
Result<std::string> PathUnescape(std::string_view text);
// Escapes a text for use in a query ("+" for space).
std::string QueryEscape(std::string_view text);
Result<std::string> QueryUnescape(std::string_view text);
// Parses an encoded query. Every pair is kept that decodes; the first failure is returned
// beside them ("invalid semicolon separator in query" for a ";").
QueryValues ParseQuery(std::string_view query, Error* first_error = nullptr);
// Encodes values as "a=1&b=2", sorted by key.
std::string EncodeQuery(const QueryValues& values);

}  // namespace quolm::base
