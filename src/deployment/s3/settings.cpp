/*
 * Turns a provider's configuration into Settings or the first error found. NewSettings decodes the
 * fields, fills in defaults, may take the bucket from the endpoint's path, and checks the bucket
 * name last, so that a name from either source passes the same test. ValidateSettings starts by
 * running NewSettings and adds its checks to that result, so a caller needs just one of the two.
 * Nothing is kept between calls.
 */
#include "deployment/s3/settings.h"

#include <fmt/format.h>

#include "base/text.h"
#include "base/url.h"
#include "deployment/errors.h"
#include "deployment/log.h"

namespace quolm::deployment::s3 {
namespace {

// The result is a view into the caller's string, which must outlive it. "/site/" gives "site"; a
// path of slashes alone gives an empty view.
std::string_view TrimSlashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

base::Error WorkersError() { return base::Error::New("s3: workers must be at least 1"); }

bool IPv4Address(std::string_view name) {
  int parts = 0;
  size_t start = 0;
  // The <= lets a trailing dot yield one last, empty part: "1.2.3." comes back here with start 6
  // and size 6, and the empty part returns false. Without a trailing dot, start ends at size + 1
  // and the loop stops.
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    std::string_view part = name.substr(start, dot - start);
    if (part.empty() || part.size() > 3) return false;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
    }
    ++parts;
    start = dot + 1;
  }
  return parts == 4;
}

}  // namespace

bool ValidBucketName(std::string_view name) {
  // The length test must come first: front() and back() below are undefined on an empty name.
  if (name.size() < 3 || name.size() > 63) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(name.front()) || !alnum(name.back())) return false;
  for (char c : name) {
    if (!alnum(c) && c != '.' && c != '-') return false;
  }
  if (name.find("..") != std::string_view::npos) return false;
  return !IPv4Address(name);
}

bool HasControlCharacter(std::string_view text) {
  for (char ch : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and compare as less than
    // 0x20. As unsigned it is 195 and passes.
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

base::Result<Settings> NewSettings(const Provider& provider) {
  Settings s;
  int64_t workers = 0;
  data::FieldTable fields = ConfigFields();
  fields.String("bucket", &s.bucket)
      .String("region", &s.region)
      .String("addressing_style", &s.addressing_style)
      .String("cache_control", &s.cache_control)
      .String("conditional_mode", &s.conditional_mode)
      .Int("workers", &workers)
      .Int("network_timeout", &s.network_timeout);
  if (base::Error err = provider.DecodeConfig(fields)) return base::Error::Wrap(err, "s3");
  // The variable starts at 0, and 0 selects the default below, so an explicit 0 can be told from a
  // missing key only by asking for the key itself.
  if (provider.HasConfigKey("workers") && workers <= 0) return WorkersError();
  if (workers < 0) return WorkersError();
  // Threads are made per upload slot; more than this many gains nothing and could exhaust them.
  s.workers = workers == 0 ? kDefaultWorkers : static_cast<int>(std::min<int64_t>(workers, 1024));
  if (s.network_timeout < 1 || s.network_timeout > kMaxNetworkTimeout) {
    return base::Error::New(fmt::format(
        "s3: network_timeout must be a number of seconds from 1 to {}", kMaxNetworkTimeout));
  }
  // A line break here would end the header and start another of the value's choosing.
  if (HasControlCharacter(s.cache_control)) {
    return base::Error::New("s3: cache_control must not contain control characters");
  }
  if (HasControlCharacter(s.region)) {
    return base::Error::New("s3: region must not contain control characters");
  }
  if (s.region.empty()) s.region = "auto";
  if (s.addressing_style.empty()) s.addressing_style = "path";
  if (s.addressing_style == "path") {
    s.use_path_style = true;
  } else if (s.addressing_style == "virtual") {
    s.use_path_style = false;
  } else {
    return base::Error::New(
        fmt::format("s3: unknown addressing_style {}", base::Quote(s.addressing_style)));
  }
  // A configured bucket wins, and the endpoint is then not parsed here. Otherwise the path
  // "/site/" gives bucket "site", and one with an inner slash, such as "/a/b", is refused. An
  // endpoint without a path leaves the bucket empty, which passes here and is left for
  // ValidateSettings to refuse.
  if (s.use_path_style && s.bucket.empty()) {
    base::Result<base::Url> url = base::Url::Parse(provider.endpoint);
    if (!url.ok()) {
      // The parser's message repeats the endpoint, which may hold a password.
      std::string message = url.error().message();
      std::string redacted = RedactURL(provider.endpoint);
      // The search resumes after the inserted text. If redaction left the endpoint as it was,
      // searching again from the same position would find it forever.
      for (size_t at = message.find(provider.endpoint); at != std::string::npos;
           at = message.find(provider.endpoint, at + redacted.size())) {
        message.replace(at, provider.endpoint.size(), redacted);
      }
      return base::Error::New("s3: parse endpoint: " + message);
    }
    std::string_view path = TrimSlashes(url->path);
    if (path.find('/') != std::string_view::npos) {
      return base::Error::New(
          fmt::format("s3: endpoint path {} is not a bucket name", base::Quote(url->path)));
    }
    s.bucket = std::string(path);
  }
  // The name becomes part of the request path or host name: "../x" or "evil.example/x" would
  // send the signed request somewhere else.
  if (!s.bucket.empty() && !ValidBucketName(s.bucket)) {
    return base::Error::New(fmt::format(
        "s3: bucket name {} is invalid: it must be 3 to 63 lowercase letters, digits, dots and "
        "hyphens, begin and end with a letter or digit, have no two adjacent dots and not be an "
        "IP address",
        base::Quote(s.bucket)));
  }
  return s;
}

base::Result<Settings> ValidateSettings(const Provider& provider) {
  base::Result<Settings> s = NewSettings(provider);
  if (!s.ok()) return s;
  if (s->use_path_style && s->bucket.empty()) return base::Error::New("s3: bucket is empty");
  if (!s->conditional_mode.empty() && s->conditional_mode != "etag") {
    return base::Error::New(
        fmt::format("s3: unknown conditional_mode {}", base::Quote(s->conditional_mode)));
  }
  // Checks the declarations only. The values are not resolved here, so a declared key that leads
  // to no value still passes.
  if (base::Error err = provider.secrets.Require({"access_key_id", "secret_access_key"})) {
    return base::Error::Wrap(err, "s3");
  }
  return s;
}

}  // namespace quolm::deployment::s3
