/*
 * Turns a profile or site address into a short name. Parse picks a rule by the lower-cased host,
 * which decides how many path segments follow it; a host without a rule stands alone. Text that
 * does not parse with a host is trimmed as plain text instead.
 */
#include "linkmeta/username/username.h"

#include <string>
#include <vector>

#include "base/text.h"
#include "base/url.h"

namespace quolm::linkmeta::username {

namespace {

// Sites whose profile address is the host and the first path segment.
constexpr std::string_view kOneSegmentHosts[] = {
    "x.com",         "twitter.com",     "tiktok.com",      "facebook.com",
    "instagram.com", "mastodon.social", "mastodon.online", "mstdn.social",
};
constexpr std::string_view kThreadsHosts[] = {"threads.net", "threads.com"};
constexpr std::string_view kBlueskyHost = "bsky.app";
constexpr std::string_view kLinkedInHost = "linkedin.com";

// Matches whole hosts only, so "m.facebook.com" gets no handle rule.
bool OneOf(std::string_view host, const auto& hosts) {
  for (std::string_view h : hosts) {
    if (host == h) return true;
  }
  return false;
}

// Keeps empty pieces: "/in/ann/" gives "in", "ann" and "", and an empty path gives one empty
// string.
std::vector<std::string> Segments(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::vector<std::string> out;
  while (true) {
    size_t slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Takes at most `count` segments: "/profile/ann/post/1" with 2 gives "@bsky.app/profile/ann".
std::string Qualified(const std::string& host, const std::vector<std::string>& segments,
                      size_t count) {
  std::string out = "@" + host + "/";
  for (size_t i = 0; i < count && i < segments.size(); ++i) {
    if (i > 0) out += "/";
    out += segments[i];
  }
  return out;
}

std::string ReplaceFirst(std::string text, std::string_view what) {
  if (size_t at = text.find(what); at != std::string::npos) text.erase(at, what.size());
  return text;
}

}  // namespace

std::string Parse(std::string_view href) {
  auto url = base::Url::Parse(href);
  if (url.ok() && !url->host.empty()) {
    std::string host = base::AsciiLowerCase(url->Hostname());
    if (host.rfind("www.", 0) == 0) host.erase(0, 4);
    const auto segments = Segments(url->path);
    const std::string& path = url->path;
    if (OneOf(host, kOneSegmentHosts)) return Qualified(host, segments, 1);
    if (host == kBlueskyHost && path.rfind("/profile/", 0) == 0) {
      return Qualified(host, segments, 2);
    }
    if (OneOf(host, kThreadsHosts)) {
      std::string first = segments.empty() ? "" : segments[0];
      // Threads handles lose their "@": "/@ann/post/1" gives "@threads.net/ann", while the
      // one-segment hosts keep it, as in "@tiktok.com/@ann".
      std::erase(first, '@');
      return "@" + host + "/" + first;
    }
    if (host == kLinkedInHost && (path.rfind("/in/", 0) == 0 || path.rfind("/company/", 0) == 0)) {
      return Qualified(host, segments, 2);
    }
    return "@" + host;
  }
  std::string text(href);
  text = ReplaceFirst(text, "http://");
  text = ReplaceFirst(text, "https://");
  text = ReplaceFirst(text, "www.");
  text = text.substr(0, text.find('/'));
  text = text.substr(0, text.find(':'));
  return "@" + text;
}

}  // namespace quolm::linkmeta::username
