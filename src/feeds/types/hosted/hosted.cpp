/*
 * Rewrites an author-subdomain URL by splitting the host into labels and moving the first one into
 * the path as "@author".
 */
#include "feeds/types/hosted/hosted.h"

#include <string>
#include <vector>

#include "base/fold.h"
#include "base/path.h"

namespace quolm::feeds::types::hosted {

using base::EqualFold;

base::Url URL(const base::Url& u) {
  const std::string host = u.Hostname();
  std::string lower = host;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  // A substring test, so "medium.com.example.org" gets past it; the label check below turns that
  // host away.
  if (lower.find(kDomain) == std::string::npos) return u;
  if (u.path.rfind("/@", 0) == 0) return u;

  std::vector<std::string_view> labels;
  std::string_view rest = host;
  for (;;) {
    const size_t dot = rest.find('.');
    labels.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // "medium.com" has two labels and "a.b.medium.com" four, so neither is rewritten.
  if (labels.size() != 3 || !EqualFold(labels[2], "com") || !EqualFold(labels[1], kPlatform) ||
      EqualFold(labels[0], "www")) {
    return u;
  }
  base::Url out = u;
  out.host = std::string(kDomain);
  std::string_view old_path = u.path;
  if (!old_path.empty() && old_path[0] == '/') old_path.remove_prefix(1);
  const std::string author = "@" + std::string(labels[0]);
  out.path = base::JoinPath("/", author, old_path);
  // The old escaped path lacks the author segment and would disagree with the new path.
  out.raw_path.clear();
  return out;
}

}  // namespace quolm::feeds::types::hosted
