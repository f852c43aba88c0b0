#include "deployment/git/settings.h"

#include <git2.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/path.h"
#include "base/space.h"
#include "base/text.h"
#include "deployment/errors.h"
#include "deployment/git/repo.h"

namespace quolm::deployment::git {

using base::Error;
using base::Result;

namespace {

bool EqualsFolded(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// HFS+ leaves these code points out when it compares names, so a component that holds them
// among the letters of ".git" opens the metadata directory there.
bool HfsIgnorable(uint32_t cp) {
  return cp == 0x200C || cp == 0x200D || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x206A && cp <= 0x206F) || cp == 0xFEFF;
}

// The component without the code points HFS+ ignores; nullopt when it holds malformed UTF-8
// (which HFS+ does not accept as a name either).
std::optional<std::string> HfsName(std::string_view part) {
  std::string out;
  for (size_t i = 0; i < part.size();) {
    auto c = static_cast<unsigned char>(part[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > part.size()) return std::nullopt;
    uint32_t cp = c & (0x3F >> (len - 1));
    for (size_t k = 1; k < len; ++k) {
      auto next = static_cast<unsigned char>(part[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      cp = cp << 6 | (next & 0x3F);
    }
    if (!HfsIgnorable(cp)) out.append(part.substr(i, len));
    i += len;
  }
  return out;
}

// NTFS drops trailing spaces and dots, reads ":" as the start of a stream name and "\" as a
// separator, and knows ".git" by its short name "git~1" too.
bool NtfsDotGit(std::string_view part) {
  size_t start = 0;
  while (start <= part.size()) {
    size_t end = part.find('\\', start);
    if (end == std::string_view::npos) end = part.size();
    std::string_view name = part.substr(start, end - start);
    name = name.substr(0, name.find(':'));
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.remove_suffix(1);
    if (EqualsFolded(name, ".git") || EqualsFolded(name, "git~1")) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool IsDotGitLookalike(std::string_view part) {
  if (EqualsFolded(part, ".git") || NtfsDotGit(part)) return true;
  std::optional<std::string> hfs = HfsName(part);
  return hfs && EqualsFolded(*hfs, ".git");
}

bool HasGitComponent(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (IsDotGitLookalike(path.substr(start, end - start))) return true;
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
    if (err) return Error::Wrap(err, "git");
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
  if (s->tag_enabled) {
    // Checked here with a build ID of the generated shape, so that a prefix git refuses
    // fails before anything is built or committed rather than after the commit.
    InitLibgit2();
    int valid = 0;
    std::string tag = "refs/tags/" + s->tag_prefix + "20250101T000000Z";
    if (git_reference_name_is_valid(&valid, tag.c_str()) != 0 || !valid) {
      return Error::New("git: tag_prefix " + base::Quote(s->tag_prefix) +
                        " does not make a valid tag name");
    }
  }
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
