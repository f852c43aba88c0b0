// The git engine's settings, its authentication choice and its known_hosts matching.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "data/json.h"
#include "deployment/git/auth.h"
#include "deployment/git/known_hosts.h"
#include "deployment/git/settings.h"

namespace quolm::deployment::git {
namespace {

Provider FromJSON(const std::string& json) { return *Provider::FromValue(*data::DecodeJSON(json)); }

TEST(GitSettingsTest, PublishDirIsNormalisedOrRefused) {
  struct Case {
    const char* value;
    const char* want;  // the normalised directory, or the error message
  } cases[] = {
      {"", "."},
      {" site/ ", "site"},
      {"a/../b", "b"},
      {"a\\b", "a/b"},
      {"./", "."},
      {"/abs", "git: publish_dir must be relative: /abs"},
      {" ../x ", "git: publish_dir cannot escape the repository root: ../x"},
      {"x/.git/y", "git: publish_dir cannot target .git: x/.git/y"},
      {"x/.GIT", "git: publish_dir cannot target .git: x/.GIT"},
  };
  for (const Case& c : cases) {
    auto dir = NormalizePublishDir(c.value);
    EXPECT_EQ(dir.ok() ? *dir : dir.error().message(), c.want) << c.value;
  }
}

TEST(GitSettingsTest, ValidationMessages) {
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"kind": "git", "endpoint": "file:///r", "config": {"tag_enabled": true}})",
       "git: branch is empty"},
      {R"({"kind": "git", "endpoint": "x", "config": {"branch": "b", "cache_dir": "/tmp"}})",
       "git: cache_dir is not supported"},
      {R"({"kind": "git", "endpoint": "x", "config": {"branch": "b", "fresh": true}})",
       "git: fresh is not supported"},
      {R"({"kind": "git", "endpoint": "x", "config": {"branch": 5}})",
       "git: decode config: branch: cannot use float64 as string"},
      {R"({"kind": "git", "endpoint": "x", "config": {"branch": "b..c"}})",
       "git: branch \"b..c\" is not a valid branch name"},
      {R"({"kind": "git", "config": {"branch": "b"}})", "git: endpoint is empty"},
      {R"({"kind": "git", "endpoint": "x", "config": {"branch": "b", "network_timeout": 0}})",
       "git: network_timeout must be a number of seconds from 1 to 86400"},
      {R"({"kind": "git", "endpoint": "x", "config": {"branch": "b", "network_timeout": 86401}})",
       "git: network_timeout must be a number of seconds from 1 to 86400"},
      {R"({"kind": "git", "endpoint": "x",
           "config": {"branch": "b", "tag_enabled": true, "tag_prefix": "v 1:"}})",
       "git: tag_prefix \"v 1:\" does not make a valid tag name"},
      {R"({"kind": "git", "endpoint": "x",
           "config": {"branch": "b", "tag_enabled": true, "tag_prefix": "a..b"}})",
       "git: tag_prefix \"a..b\" does not make a valid tag name"},
  };
  for (const Case& c : cases) {
    auto s = ValidatedSettings(FromJSON(c.json));
    ASSERT_FALSE(s.ok()) << c.json;
    EXPECT_EQ(s.error().message(), c.message);
  }
  auto s = ValidatedSettings(FromJSON(R"({"kind": "git", "endpoint": "x",
      "config": {"branch": "main", "tag_prefix": "", "tag_retain_last": 3}})"));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->tag_prefix, "build-");
  EXPECT_EQ(s->tag_retain_last, 3);
  EXPECT_EQ(s->publish_dir, ".");
  EXPECT_EQ(s->network_timeout, 60);
  auto slow = ValidatedSettings(FromJSON(R"({"kind": "git", "endpoint": "x",
      "config": {"branch": "main", "network_timeout": 300}})"));
  ASSERT_TRUE(slow.ok());
  EXPECT_EQ(slow->network_timeout, 300);
}

TEST(GitSettingsTest, GitComponentsInAnyCase) {
  EXPECT_TRUE(HasGitComponent(".git/hooks/post-commit"));
  EXPECT_TRUE(HasGitComponent("a/.Git/config"));
  EXPECT_TRUE(HasGitComponent("a/.GIT"));
  EXPECT_FALSE(HasGitComponent("a/.github/x"));
  EXPECT_FALSE(HasGitComponent("a/x.git"));
}

TEST(GitSettingsTest, NamesOtherFileSystemsReadAsDotGitAreRefused) {
  // What HFS+ (ignorable code points) or NTFS (trailing dots and spaces, streams, short
  // names, backslashes) opens as the metadata directory.
  for (const char* path :
       {".g\u200Dit/config", "a/\u200C.GIT/hooks/x", ".gi\uFEFFt", ".g\u202Ait\u206F", ".git./x",
        "a/.git  ", ".git::$INDEX_ALLOCATION/x", "GIT~1/config", "a/b\\.git\\config"}) {
    EXPECT_TRUE(HasGitComponent(path)) << path;
  }
  for (const char* path :
       {".g\u00E9it", ".gi\u200Bx", "a/.gitx", "a/git~2", ".g\xE2\x80it", "x.git."}) {
    EXPECT_FALSE(HasGitComponent(path)) << path;
  }
  EXPECT_EQ(NormalizePublishDir(".g\u200Dit").error().message(),
            "git: publish_dir cannot target .git: .g\u200Dit");
}

TEST(GitAuthTest, CloneUrlsCarryNoPasswords) {
  struct Case {
    const char* remote;
    const char* stored;
  } cases[] = {
      {"https://deployer:pa55@h.example/r.git", "https://h.example/r.git"},
      {"http://deployer@h.example:8080/r.git", "http://h.example:8080/r.git"},
      {"https://h.example/r.git", "https://h.example/r.git"},
      {"ssh://git:pa55@h.example:2222/r.git", "ssh://git@h.example:2222/r.git"},
      {"ssh://git@h.example/r.git", "ssh://git@h.example/r.git"},
      {"deployer:pa55@h.example:r.git", "deployer@h.example:r.git"},
      {"deployer:p@55@h.example:r.git", "deployer@h.example:r.git"},
      {"git@h.example:a@b.git", "git@h.example:a@b.git"},
      {"h.example:r.git", "h.example:r.git"},
      {"file:///srv/r.git", "file:///srv/r.git"},
  };
  for (const Case& c : cases) EXPECT_EQ(CloneURL(c.remote), c.stored) << c.remote;
}

TEST(GitAuthTest, ChosenByTheRemoteUrl) {
  Context ctx;
  auto values = std::make_shared<SecretValues>();
  (*values)["T"] = SecretValue("tok");
  Session session{values, {}};
  auto https = FromJSON(R"({"kind": "git", "endpoint": "https://h/r.git",
      "config": {"branch": "b"}, "secrets": [{"name": "token", "key": "T"}]})");
  auto a = ResolveAuth(ctx, &session, https, *NewSettings(https));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->kind, Auth::Kind::kBasic);
  EXPECT_EQ(a->user, "quolmproviders");

  auto no_token = FromJSON(R"({"kind": "git", "endpoint": "https://h/r.git"})");
  EXPECT_EQ(ResolveAuth(ctx, &session, no_token, *NewSettings(no_token)).error().message(),
            "secret not found: token");
  auto unresolved = FromJSON(R"({"kind": "git", "endpoint": "http://h/r.git",
      "secrets": [{"name": "token", "key": "NOPE"}]})");
  EXPECT_EQ(ResolveAuth(ctx, &session, unresolved, *NewSettings(unresolved)).error().message(),
            "token: secret not found: NOPE");
  auto ssh = FromJSON(R"({"kind": "git", "endpoint": "git@example.com:me/site.git"})");
  EXPECT_EQ(ResolveAuth(ctx, &session, ssh, *NewSettings(ssh)).error().message(),
            "ssh auth requires \"ssh_private_key\"");
  auto file = FromJSON(R"({"kind": "git", "endpoint": "file:///r.git"})");
  EXPECT_EQ(ResolveAuth(ctx, &session, file, *NewSettings(file))->kind, Auth::Kind::kNone);

  (*values)["K"] = SecretValue("-----BEGIN OPENSSH PRIVATE KEY-----\n");
  auto scp = FromJSON(R"({"kind": "git", "endpoint": "deploy@[::1]:site.git",
      "config": {"known_hosts": "[::1]:22 ssh-ed25519 AAAA"},
      "secrets": [{"name": "ssh_private_key", "key": "K"}]})");
  auto k = ResolveAuth(ctx, &session, scp, *NewSettings(scp));
  ASSERT_TRUE(k.ok()) << k.error().message();
  EXPECT_EQ(k->user, "deploy");
  EXPECT_EQ(k->host, "::1");
  EXPECT_EQ(k->port, 22);
  auto bad_hosts = FromJSON(R"({"kind": "git", "endpoint": "ssh://h/r.git",
      "config": {"known_hosts": "h ssh-ed25519"},
      "secrets": [{"name": "ssh_private_key", "key": "K"}]})");
  EXPECT_EQ(ResolveAuth(ctx, &session, bad_hosts, *NewSettings(bad_hosts)).error().message(),
            "known_hosts: line 1: expected hosts, key type and key");
}

std::string Base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

TEST(KnownHostsTest, MatchesPlainBracketedHashedAndWildcardEntries) {
  std::string key = "raw-key-blob-1", other = "raw-key-blob-2";
  std::string salt = "0123456789abcdefghij";
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  std::string name = "[10.0.0.9]:2222";
  HMAC(EVP_sha1(), salt.data(), static_cast<int>(salt.size()),
       reinterpret_cast<const unsigned char*>(name.data()), name.size(), mac, &len);
  std::string hashed =
      "|1|" + Base64(salt) + "|" + Base64(std::string(reinterpret_cast<char*>(mac), len));
  auto hosts = KnownHosts::Parse(
      "# comment\n\n"
      "example.com,alias ssh-ed25519 " +
      Base64(key) +
      "\n"
      "[127.0.0.1]:2222 ssh-ed25519 " +
      Base64(key) + "\n" + hashed + " ssh-ed25519 " + Base64(key) +
      "\n"
      "*.example.org,!bad.example.org ssh-ed25519 " +
      Base64(key) + "\n@revoked * ssh-ed25519 " + Base64(other) + "\n");
  ASSERT_TRUE(hosts.ok()) << hosts.error().message();
  EXPECT_TRUE(hosts->Check("example.com", 22, key).ok());
  EXPECT_TRUE(hosts->Check("ALIAS", 22, key).ok());
  EXPECT_TRUE(hosts->Check("127.0.0.1", 2222, key).ok());
  EXPECT_TRUE(hosts->Check("10.0.0.9", 2222, key).ok());
  EXPECT_TRUE(hosts->Check("www.example.org", 22, key).ok());
  EXPECT_EQ(hosts->Check("bad.example.org", 22, key).message(),
            "host bad.example.org is not in known_hosts");
  EXPECT_EQ(hosts->Check("127.0.0.1", 22, key).message(), "host 127.0.0.1 is not in known_hosts");
  EXPECT_EQ(hosts->Check("example.com", 22, "another").message(),
            "host key for example.com does not match known_hosts");
  EXPECT_EQ(hosts->Check("example.com", 22, other).message(),
            "host key for example.com is revoked");
  EXPECT_EQ(KnownHosts::Parse("h ssh-ed25519 !!!!\n").error().message(),
            "line 1: key is not valid base64");
}

}  // namespace
}  // namespace quolm::deployment::git
