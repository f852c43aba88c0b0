#include "deployment/git/settings.h"

#include <git2.h>

#include <algorithm>

#include "base/path.h"
#include "base/space.h"
#include "base/text.h"
#include "deployment/errors.h"
#include "deployment/git/repo.h"

namespace quolm::deployment::git {

using base::Error;
using base::Result;

bool HasGitComponent(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.size() == 4 && part[0] == '.' && (part[1] | 0x20) == 'g' && (part[2] | 0x20) == 'i' &&
        (part[3] | 0x20) == 't') {
      return true;
    }
    start = end + 1;
  }
  return false;
}

Result<std::string> NormalizePublishDir(std::string_view value) {
  std::string_view trimmed = base::TrimSpace(value);
  if (trimmed.empty()) return std::string(".");
  std::string dir(trimmed);
  std::replace(dir.begin(), dir.end(), '\\', '/');
  if (dir.front() == '/' || base::IsAbsPath(dir)) {
    return Error::New("git: publish_dir must be relative: " + std::string(trimmed));
  }
  std::string clean = base::CleanPath(dir);
  if (clean == ".") return clean;
  if (clean == ".." || clean.starts_with("../")) {
    return Error::New("git: publish_dir cannot escape the repository root: " +
                      std::string(trimmed));
  }
  if (HasGitComponent(clean)) {
    return Error::New("git: publish_dir cannot target .git: " + std::string(trimmed));
  }
  return clean;
}

Result<Settings> NewSettings(const Provider& provider) {
  Settings s;
  if (provider.config.Size() > 0) {
    if (provider.HasConfigKey("cache_dir")) return Error::New("git: cache_dir is not supported");
    if (provider.HasConfigKey("fresh")) return Error::New("git: fresh is not supported");
    std::string publish_dir;
    Error err = provider.DecodeConfig(ConfigFields()
                                          .String("branch", &s.branch)
                                          .String("author_name", &s.author_name)
                                          .String("author_email", &s.author_email)
                                          .String("known_hosts", &s.known_hosts)
                                          .Bool("tag_enabled", &s.tag_enabled)
                                          .String("tag_prefix", &s.tag_prefix)
                                          .Int("tag_retain_last", &s.tag_retain_last)
                                          .String("publish_dir", &publish_dir)
                                          .Int("network_timeout", &s.network_timeout));
    if (err) return Wrapf("git", err);
    if (s.network_timeout < 1 || s.network_timeout > kMaxNetworkTimeout) {
      return Error::New("git: network_timeout must be a number of seconds from 1 to " +
                        std::to_string(kMaxNetworkTimeout));
    }
    auto normalised = NormalizePublishDir(publish_dir);
    if (!normalised.ok()) return normalised.error();
    s.publish_dir = *normalised;
  }
  s.remote_url = provider.endpoint;
  if (s.tag_prefix.empty()) s.tag_prefix = kDefaultTagPrefix;
  if (s.publish_dir.empty()) s.publish_dir = ".";
  return s;
}

Result<Settings> ValidatedSettings(const Provider& provider) {
  auto s = NewSettings(provider);
  if (!s.ok()) return s;
  if (s->remote_url.empty()) return Error::New("git: endpoint is empty");
  if (s->branch.empty()) return Error::New("git: branch is empty");
  // The branch becomes part of reference specifications: a name such as "a:b" or "x..y"
  // would change what is fetched and pushed.
  InitLibgit2();
  int valid = 0;
  std::string ref = "refs/heads/" + s->branch;
  if (git_reference_name_is_valid(&valid, ref.c_str()) != 0 || !valid) {
    return Error::New("git: branch " + base::Quote(s->branch) + " is not a valid branch name");
  }
  return s;
}

}  // namespace quolm::deployment::git
