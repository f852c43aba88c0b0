// The git engine's settings, decoded from a provider's `config` and checked: branch, author,
// known_hosts text, tagging and pruning, and the publish directory inside the repository.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "deployment/provider.h"

namespace quolm::deployment::git {

inline constexpr std::string_view kDefaultAuthorName = "quolmproviders";
inline constexpr std::string_view kDefaultAuthorEmail = "quolmproviders@users.noreply.invalid";
inline constexpr std::string_view kDefaultTagPrefix = "build-";
// Seconds a remote may stay silent in the middle of a fetch or push (servers answer at once
// and send keep-alive packets while they work on a large push).
inline constexpr int64_t kDefaultNetworkTimeout = 60;
inline constexpr int64_t kMaxNetworkTimeout = 86400;

struct Settings {
  std::string remote_url;
  std::string branch;
  std::string author_name;
  std::string author_email;
  std::string known_hosts;
  bool tag_enabled = false;
  std::string tag_prefix;
  int64_t tag_retain_last = 0;
  std::string publish_dir = ".";
  int64_t network_timeout = kDefaultNetworkTimeout;
};

// Decodes and normalises; refuses `cache_dir` and `fresh`, and a `network_timeout` outside
// 1..kMaxNetworkTimeout seconds. Errors start with "git: ".
base::Result<Settings> NewSettings(const Provider& provider);
// NewSettings, then a non-empty endpoint, a valid branch name and, with tagging on, a prefix
// that makes valid tag names.
base::Result<Settings> ValidatedSettings(const Provider& provider);
// "." or a clean relative path that neither climbs out of the repository nor enters `.git`.
base::Result<std::string> NormalizePublishDir(std::string_view value);
// True when a component names the repository's metadata directory on some file system:
// ".git" in any letter case, or a name HFS+ or NTFS reads as ".git" (".g\u200Dit",
// ".git. ", ".git::$INDEX_ALLOCATION", "git~1").
bool IsDotGitLookalike(std::string_view part);
// True when a slash-separated path has such a component.
bool HasGitComponent(std::string_view path);

}  // namespace quolm::deployment::git
