/*
 * Resolves AWS settings from environment variables and two INI-style files into one AwsConfig.
 * LoadAwsConfig parses both files into maps of section name to key-value pairs, settles on one
 * profile name, looks it up in each map and then works out the settings in turn. Variable lookups
 * go through the caller's EnvLookup, including those that locate the files, so a substitute lookup
 * controls the whole result. An empty variable counts as unset.
 */
#include "deployment/s3/aws_config.h"

#include <fmt/format.h>

#include <cstdlib>
#include <map>
#include <utility>

#include "base/path.h"
#include "base/space.h"
#include "base/text.h"

namespace quolm::deployment::s3 {
namespace {

using Section = std::map<std::string, std::string>;
using Sections = std::map<std::string, Section>;

// Lowers ASCII letters only, whatever the locale. It is applied to keys but not to section names,
// so profile names stay case-sensitive.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An INI-style shared file: "[name]" headers, "key = value" lines, "#" and ";" comments.
// Indented lines below a key with an empty value form a nested block (per-service settings),
// which nothing here uses, so they are passed over. In the config file every profile but
// "default" is written "[profile NAME]"; `config_style` maps that header to NAME.
Sections ParseShared(std::string_view text, bool config_style) {
  Sections sections;
  // Points into `sections`; std::map does not move its nodes, so this stays valid while later
  // headers add entries.
  Section* current = nullptr;
  bool in_nested = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    bool indented = !raw.empty() && (raw[0] == ' ' || raw[0] == '\t');
    std::string_view line = base::TrimSpace(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // A line "s3 =" opens a block, and an indented "region = x" below it must not overwrite the
    // profile's own region. Blank and comment lines do not end the block; the next unindented line
    // does.
    if (indented && in_nested) continue;
    in_nested = false;
    if (line.front() == '[' && line.back() == ']') {
      std::string name(base::TrimSpace(line.substr(1, line.size() - 2)));
      if (config_style && name.rfind("profile ", 0) == 0) {
        name = std::string(base::TrimSpace(std::string_view(name).substr(8)));
      }
      // A repeated header continues the same section, where a later key replaces an earlier one.
      current = &sections[name];
      continue;
    }
    // Only the first "=" splits, so "k = a=b" yields the value "a=b".
    size_t eq = line.find('=');
    if (current == nullptr || eq == std::string_view::npos) continue;
    std::string key = Lower(base::TrimSpace(line.substr(0, eq)));
    std::string value(base::TrimSpace(line.substr(eq + 1)));
    // Has to be read before `value` is moved from.
    in_nested = value.empty();
    (*current)[key] = std::move(value);
  }
  return sections;
}

base::Result<Sections> ReadShared(const std::string& path, bool config_style) {
  base::Result<std::string> text = base::ReadFile(path);
  if (!text.ok()) {
    // Only a file that does not exist counts as empty; any other read failure ends the load.
    if (text.error().Is(base::ErrNotExist())) return Sections();
    return base::Error::Wrap(text.error(), "read shared config");
  }
  return ParseShared(*text, config_style);
}

std::string HomeDir(const EnvLookup& env) {
  std::optional<std::string> home = env("HOME");
  return home ? *home : std::string();
}

std::string FilePath(const EnvLookup& env, std::string_view variable, std::string_view name) {
  std::optional<std::string> set = env(variable);
  if (set && !set->empty()) return *set;
  return base::JoinPath(HomeDir(env), ".aws", name);
}

// The first non-empty value: the environment variables in order, then the profile keys.
std::string Pick(const EnvLookup& env, std::initializer_list<std::string_view> variables,
                 std::initializer_list<const Section*> profiles, const std::string& key) {
  for (std::string_view v : variables) {
    std::optional<std::string> value = env(v);
    if (value && !value->empty()) return *value;
  }
  for (const Section* profile : profiles) {
    if (profile == nullptr) continue;
    auto it = profile->find(key);
    if (it != profile->end() && !it->second.empty()) return it->second;
  }
  return "";
}

}  // namespace

std::optional<std::string> ProcessEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

base::Result<AwsConfig> LoadAwsConfig(const EnvLookup& env) {
  base::Result<Sections> credentials =
      ReadShared(FilePath(env, "AWS_SHARED_CREDENTIALS_FILE", "credentials"), false);
  if (!credentials.ok()) return credentials.error();
  base::Result<Sections> config = ReadShared(FilePath(env, "AWS_CONFIG_FILE", "config"), true);
  if (!config.ok()) return config.error();

  AwsConfig out;
  std::optional<std::string> named = env("AWS_PROFILE");
  out.profile = named && !named->empty() ? *named : "default";
  auto find = [&](const Sections& sections) -> const Section* {
    auto it = sections.find(out.profile);
    return it == sections.end() ? nullptr : &it->second;
  };
  const Section* from_credentials = find(*credentials);
  const Section* from_config = find(*config);
  // A missing "default" is no error; only a name asked for must exist. A header with no keys below
  // it is enough, as ParseShared creates its section on sight.
  if (named && !named->empty() && from_credentials == nullptr && from_config == nullptr) {
    return base::Error::New(fmt::format("failed to get shared config profile, {}", out.profile));
  }

  out.region = Pick(env, {"AWS_REGION", "AWS_DEFAULT_REGION"}, {from_config}, "region");
  // Keys come as a pair from one source: the environment only when it holds both.
  std::optional<std::string> env_id = env("AWS_ACCESS_KEY_ID");
  std::optional<std::string> env_secret = env("AWS_SECRET_ACCESS_KEY");
  if (env_id && !env_id->empty() && env_secret && !env_secret->empty()) {
    out.access_key_id = *env_id;
    out.secret_access_key = *env_secret;
    // No profile is consulted: a token from a file would belong to other keys.
    out.session_token = Pick(env, {"AWS_SESSION_TOKEN"}, {}, "");
  } else {
    // With only AWS_ACCESS_KEY_ID set, the environment is ignored and the first profile holding
    // aws_access_key_id supplies all three values. The search stops there even if its secret is
    // missing, so halves of two pairs do not mix.
    for (const Section* profile : {from_credentials, from_config}) {
      if (profile == nullptr || !profile->contains("aws_access_key_id")) continue;
      out.access_key_id = Pick(env, {}, {profile}, "aws_access_key_id");
      out.secret_access_key = Pick(env, {}, {profile}, "aws_secret_access_key");
      out.session_token = Pick(env, {}, {profile}, "aws_session_token");
      break;
    }
  }
  out.ca_bundle = Pick(env, {"AWS_CA_BUNDLE"}, {from_config}, "ca_bundle");
  std::string attempts = Pick(env, {"AWS_MAX_ATTEMPTS"}, {from_config}, "max_attempts");
  // "5" gives 5, "0" and "101" fail, and no value at all leaves 0 for the caller to replace with
  // its own default.
  if (!attempts.empty()) {
    std::optional<int64_t> n = base::ParseInt(attempts);
    if (!n || *n < 1 || *n > 100) {
      return base::Error::New(fmt::format("max_attempts must be an integer from 1 to 100, not {}",
                                          base::Quote(attempts)));
    }
    out.max_attempts = static_cast<int>(*n);
  }
  return out;
}

}  // namespace quolm::deployment::s3
