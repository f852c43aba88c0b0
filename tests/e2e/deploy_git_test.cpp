// End-to-end behaviour of `quolmctl deploy` with the git engine against real remotes: bare
// repositories over file://, over smart HTTP (lighttpd + git http-backend, Basic auth) and
// over SSH (sshd with its own host key). Every result is checked with the git command line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/git_peers.h"
#include "support/peers.h"
#include "support/process.h"

namespace quolm {
namespace {

namespace fs = std::filesystem;
using testing::Git;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::RunQuolmctl;
using testing::SilentPeer;
using testing::TempDir;

const std::string kSites = std::string(QUOLM_TEST_FIXTURES) + "/sites";

// A copy of the minimal fixture site with the given providers/environments YAML appended,
// and a bare remote repository next to it.
class DeployGitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = dir_.Join("site");
    fs::copy(kSites + "/minimal", site_, fs::copy_options::recursive);
    remote_ = dir_.Join("remote.git");
    testing::InitBareRepo(remote_);
    home_ = dir_.Join("home");
    fs::create_directories(home_);
  }

  void Configure(const std::string& yaml) {
    std::ofstream(site_ + "/site.yaml", std::ios::app) << yaml;
  }

  // A single provider "prod" of kind git with the given endpoint and extra lines (indented
  // under the provider), in the environment "production".
  void ConfigureProvider(const std::string& endpoint, const std::string& config,
                         const std::string& extra = "") {
    Configure("providers:\n  prod:\n    kind: git\n    endpoint: " + endpoint +
              "\n    config:\n      branch: gh-pages\n" + config + extra +
              "environments:\n  production: [prod]\n");
  }

  ProcessResult Deploy(std::vector<std::string> args = {"-e", "production"},
                       std::map<std::string, std::optional<std::string>> env = {}) {
    ProcessOptions o;
    for (const char* v :
         {"QUOLM_CONFIG", "QUOLM_CONTENT_DIR", "QUOLM_DATA_DIR", "QUOLM_STATIC_DIR", "QUOLM_THEME",
          "QUOLM_ENVIRONMENT", "QUOLM_PROVIDERS", "QUOLM_DATA", "QUOLM_BUILD_ID"}) {
      o.env[v] = std::nullopt;
    }
    o.env["HOME"] = home_;
    for (auto& [k, v] : env) o.env[k] = v;
    o.cwd = site_;
    o.timeout_seconds = 60;
    args.insert(args.begin(), "deploy");
    return RunQuolmctl(args, o);
  }

  std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::vector<std::string> Tree(const std::string& ref = "gh-pages") {
    return Lines(Git({"--git-dir", remote_, "ls-tree", "-r", "--name-only", ref}));
  }
  std::vector<std::string> Log(const std::string& ref = "gh-pages") {
    return Lines(Git({"--git-dir", remote_, "log", "--format=%s|%an", ref}));
  }
  std::vector<std::string> Tags() { return Lines(Git({"--git-dir", remote_, "tag", "-l"})); }
  bool HasBranch() {
    return !Git({"--git-dir", remote_, "branch", "--list", "gh-pages"}, true).empty();
  }

  TempDir dir_;
  std::string site_;
  std::string remote_;
  std::string home_;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(DeployGitTest, FileRemoteFirstDeploymentCreatesTheBranchWithACommitAndATag) {
  ConfigureProvider("file://" + remote_,
                    "      tag_enabled: true\n      author_name: Deploy Bot\n");
  auto r = Deploy();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "[deployment] environment \"production\" starting\n"));
  EXPECT_TRUE(Contains(r.out, "[provider/git/prod] fetch \"origin/gh-pages\" skipped\n"));
  EXPECT_TRUE(Contains(r.out,
                       "[provider/git/prod] resource \"/index.html\" type "
                       "\"text/html; charset=utf-8\" create\n"));
  EXPECT_TRUE(Contains(r.out, "[provider/git/prod] push \"origin/gh-pages\" completed\n"));
  EXPECT_TRUE(Contains(r.out, "[deployment] environment \"production\" completed\n"));
  EXPECT_TRUE(Contains(r.out, "\nBuild \"") && r.out.ends_with("\" deployed\n")) << r.out;

  EXPECT_EQ(Tree(), (std::vector<std::string>{"about/index.html", "index.html"}));
  auto log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("deploy ")) << log[0];
  EXPECT_TRUE(log[0].ends_with("|Deploy Bot"));
  auto tags = Tags();
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ("build-" + log[0].substr(7, 16), tags[0]);
  EXPECT_EQ(Git({"--git-dir", remote_, "cat-file", "-t", tags[0]}), "tag\n");

  // The log stays in the build directory; the working clone is removed after the run.
  std::string builds = site_ + "/builds";
  auto build = fs::directory_iterator(builds)->path().string();
  EXPECT_TRUE(fs::is_empty(build + "/.deployment/git"));
  auto logs = testing::ReadTree(build + "/.deployment/logs");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(Contains(logs.begin()->second, "[provider/git/prod] commit \"gh-pages\" starting"));
}

TEST_F(DeployGitTest, UnchangedBuildCommitsNothingAndRemovedPagesAreDeleted) {
  ConfigureProvider("file://" + remote_, "      tag_enabled: true\n");
  ASSERT_EQ(Deploy().exit_code, 0);
  auto again = Deploy();
  ASSERT_EQ(again.exit_code, 0) << again.out;
  EXPECT_TRUE(Contains(again.out, "[provider/git/prod] commit \"gh-pages\" skipped\n"));
  EXPECT_TRUE(Contains(again.out, "[provider/git/prod] push \"origin/gh-pages\" skipped\n"));
  EXPECT_TRUE(
      Contains(again.out, "resource \"/index.html\" type \"text/html; charset=utf-8\" skip"));
  EXPECT_EQ(Log().size(), 1u);
  EXPECT_EQ(Tags().size(), 1u);

  fs::remove_all(site_ + "/content/about");
  auto removed = Deploy();
  ASSERT_EQ(removed.exit_code, 0) << removed.out;
  EXPECT_TRUE(Contains(removed.out,
                       "resource \"/about/index.html\" type "
                       "\"text/html; charset=utf-8\" delete\n"))
      << removed.out;
  EXPECT_EQ(Tree(), std::vector<std::string>{"index.html"});
  EXPECT_EQ(Log().size(), 2u);
}

TEST_F(DeployGitTest, BuildArtifactsNamedLikePagesLeaveThePagesPublished) {
  ConfigureProvider("file://" + remote_, "");
  ASSERT_EQ(Deploy().exit_code, 0);
  // A replacement deployment removes from the branch whatever the build leaves out: the log
  // "a" and the data file "index" must not take about/ and index.html with them.
  auto r = Deploy({"-e", "production", "--log-file", "a", "--data-file", "index"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(Contains(r.out, "delete")) << r.out;
  EXPECT_EQ(Tree(), (std::vector<std::string>{"about/index.html", "index.html"}));
}

TEST_F(DeployGitTest, OverlayKeepsOtherFilesAndNeedsAnExistingBranch) {
  ConfigureProvider("file://" + remote_, "");
  auto missing = Deploy({"-e", "production", "--incremental", "-p", "content/index.md"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(Contains(missing.out,
                       "git: overlay deployment requires existing remote branch "
                       "\"gh-pages\"; run a replacement deployment first"))
      << missing.out;
  EXPECT_FALSE(HasBranch());
  auto build = fs::directory_iterator(site_ + "/builds")->path().string();
  EXPECT_TRUE(fs::is_empty(build + "/.deployment/git")) << "the new clone must be removed";

  ASSERT_EQ(Deploy().exit_code, 0);
  fs::remove_all(site_ + "/builds");
  std::ofstream(site_ + "/content/index.md", std::ios::app) << "\nMore text.\n";
  auto overlay = Deploy({"-e", "production", "--incremental", "-p", "content/index.md"});
  ASSERT_EQ(overlay.exit_code, 0) << overlay.out;
  EXPECT_TRUE(Contains(overlay.out,
                       "resource \"/index.html\" type \"text/html; charset=utf-8\" "
                       "update\n"))
      << overlay.out;
  EXPECT_FALSE(Contains(overlay.out, "delete"));
  EXPECT_EQ(Tree(), (std::vector<std::string>{"about/index.html", "index.html"}));
  EXPECT_TRUE(Contains(Git({"--git-dir", remote_, "show", "gh-pages:index.html"}), "More text."));
}

TEST_F(DeployGitTest, PublishDirLeavesTheRestOfTheBranchAlone) {
  // A branch that already holds a README and an old docs page.
  TempDir seed;
  Git({"clone", "-q", remote_, seed.path()});
  seed.Write("README.md", "readme");
  seed.Write("docs/old.html", "old");
  Git({"-C", seed.path(), "checkout", "-q", "-b", "gh-pages"});
  Git({"-C", seed.path(), "add", "-A"});
  Git({"-C", seed.path(), "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m",
       "seed"});
  Git({"-C", seed.path(), "push", "-q", "origin", "gh-pages"});

  ConfigureProvider("file://" + remote_, "      publish_dir: ' docs/ '\n");
  auto r = Deploy();
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "resource \"/old.html\" type \"text/html; charset=utf-8\" delete\n"))
      << r.out;
  EXPECT_FALSE(Contains(r.out, "README"));
  EXPECT_EQ(Tree(),
            (std::vector<std::string>{"README.md", "docs/about/index.html", "docs/index.html"}));
}

TEST_F(DeployGitTest, PruningDeletesOnlyTheOldestGeneratedTags) {
  ConfigureProvider("file://" + remote_, "      tag_enabled: true\n      tag_retain_last: 2\n");
  ASSERT_EQ(Deploy().exit_code, 0);
  std::string head = Lines(Git({"--git-dir", remote_, "rev-parse", "gh-pages"}))[0];
  for (const char* tag :
       {"build-20200101T000000Z", "build-20200102T000000Z", "build-20200103T000000Z", "build-mine",
        "build-2020", "build-29991231T235959Z"}) {
    Git({"--git-dir", remote_, "tag", tag, head});
  }
  std::ofstream(site_ + "/content/index.md", std::ios::app) << "\nChanged.\n";
  // Generated tags name the second of the deployment: two within one second would collide.
  ::sleep(1);
  auto r = Deploy();
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "[provider/git/prod] prune \"build-\" completed\n"));
  auto tags = Tags();
  // The two newest generated tags (both from today's deployments) stay, with the user's own;
  // a tag named after a future time is not one of ours and takes no retention slot.
  ASSERT_EQ(tags.size(), 5u) << r.out;
  EXPECT_EQ(tags[0], "build-2020");
  EXPECT_TRUE(tags[1] > "build-2021") << tags[1];
  EXPECT_TRUE(tags[2] > tags[1]) << tags[2];
  EXPECT_EQ(tags[3], "build-29991231T235959Z");
  EXPECT_EQ(tags[4], "build-mine");
}

TEST_F(DeployGitTest, BuildFilesUnderDotGitAreRefusedBeforeAnythingIsWritten) {
  // Also names that HFS+ (ignorable code points) or NTFS (trailing dots) open as .git.
  for (const char* path : {"static/.git/hooks/post-commit", "static/a/.GIT/config",
                           "static/.g\u200Dit/hooks/post-commit", "static/a/.git./config"}) {
    fs::remove_all(site_ + "/static");
    fs::create_directories(fs::path(site_ + "/" + path).parent_path());
    std::ofstream(site_ + "/" + path) << "#!/bin/sh\ntouch /tmp/quolm-planted\n";
    fs::remove_all(site_ + "/builds");
    if (fs::exists(site_ + "/site.yaml.orig")) {
      fs::copy_file(site_ + "/site.yaml.orig", site_ + "/site.yaml",
                    fs::copy_options::overwrite_existing);
    } else {
      fs::copy_file(site_ + "/site.yaml", site_ + "/site.yaml.orig");
    }
    ConfigureProvider("file://" + remote_, "");
    auto r = Deploy();
    EXPECT_EQ(r.exit_code, 1) << path;
    EXPECT_TRUE(Contains(r.out,
                         "a .git path component would write into the repository's "
                         "metadata"))
        << r.out;
    EXPECT_FALSE(Contains(r.out, "open \"file://"));
    EXPECT_FALSE(HasBranch());
  }
}

TEST_F(DeployGitTest, BadTargetsAndProvidersGiveClearErrors) {
  Configure(
      "providers:\n  a:\n    kind: ftp\n    endpoint: x\n  b: ~\n"
      "  c:\n    kind: git\n    endpoint: file:///nonexistent\n    config:\n      cache_dir: x\n"
      "  d:\n    kind: git\n    endpoint: file:///x\n    config:\n      branch: 'a:b'\n"
      "environments:\n  production: [a]\n  empty: ~\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-e", "production"}, "provider \"a\": unknown provider kind: ftp"},
      {{"--providers", "a,,a"}, "provider \"a\" selected more than once"},
      {{"--providers", "b"}, "provider \"b\" is empty"},
      {{"--providers", "zz"}, "provider \"zz\" not found"},
      {{"--providers", "c"}, "provider \"c\": git: cache_dir is not supported"},
      {{"--providers", "d"}, "provider \"d\": git: branch \"a:b\" is not a valid branch name"},
      {{"-e", "staging"}, "deployment environment \"staging\" not found"},
      {{"-e", "empty"}, "deployment environment \"empty\" is empty"},
      {{"-e", "x", "--providers", "a"}, "--providers and --environment are mutually exclusive"},
      {{}, "deployment environment \"default\" not found"},
      {{"--incremental"}, "--page is required when --incremental is set"},
  };
  for (const Case& c : cases) {
    auto r = Deploy(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(Contains(r.out, c.message)) << c.message << "\n---\n" << r.out;
  }
  EXPECT_TRUE(Contains(Deploy({}).out,
                       "No deployment target specified; using default environment \"default\"\n"));
}

TEST_F(DeployGitTest, InvalidSettingsFailBeforeAnythingIsBuilt) {
  Configure("providers:\n  prod:\n    kind: git\n    endpoint: file://" + remote_ +
            "\n    config:\n      branch: gh-pages\n      tag_enabled: true\n"
            "      tag_prefix: 'v 1:'\n"
            "  other:\n    kind: git\n    endpoint: file://" +
            remote_ +
            "\n    config:\n      branch: other\n"
            "environments:\n  production: [other, prod]\n");
  auto r = Deploy();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.out,
                       "provider \"prod\": git: tag_prefix \"v 1:\" does not make a valid tag "
                       "name"))
      << r.out;
  EXPECT_FALSE(fs::exists(site_ + "/builds"));
  EXPECT_FALSE(HasBranch());
  EXPECT_TRUE(Git({"--git-dir", remote_, "branch", "--list"}).empty());
}

TEST_F(DeployGitTest, MalformedProviderMapsAreRefused) {
  Configure("providers:\n  a:\n    kind: git\n    endpoint: [1]\n");
  auto r = Deploy({"--providers", "a"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.out,
                       "site.providers: provider \"a\": endpoint: cannot use "
                       "[]interface {} as string"))
      << r.out;
}

TEST_F(DeployGitTest, HttpRemoteWithBasicAuthentication) {
  TempDir web;
  fs::create_directories(web.Join("repos"));
  testing::InitBareRepo(web.Join("repos/site.git"));
  remote_ = web.Join("repos/site.git");
  auto server =
      testing::GitHttpServer::Start(web.path(), web.Join("repos"), "quolmproviders", "t0ken-value");
  ASSERT_TRUE(server);
  ConfigureProvider(server->Url("site.git"), "      tag_enabled: true\n",
                    "    secrets:\n      - name: token\n        key: QUOLM_TEST_GIT_TOKEN\n");

  auto wrong = Deploy({"-e", "production"}, {{"QUOLM_TEST_GIT_TOKEN", "wrong-token"}});
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_TRUE(Contains(wrong.out, "git: open repo: ")) << wrong.out;
  EXPECT_TRUE(Contains(wrong.out, "authentication failed")) << wrong.out;
  EXPECT_TRUE(Contains(wrong.out, "[provider/git/prod] secret \"token\" found\n"));
  EXPECT_FALSE(Contains(wrong.out, "wrong-token"));
  EXPECT_FALSE(HasBranch());

  auto missing = Deploy({"-e", "production"}, {{"QUOLM_TEST_GIT_TOKEN", std::nullopt}});
  EXPECT_TRUE(Contains(missing.out, "[provider/git/prod] secret \"token\" not_found\n"));
  EXPECT_TRUE(Contains(missing.out,
                       "provider \"prod\": token: secret not found: "
                       "QUOLM_TEST_GIT_TOKEN"))
      << missing.out;

  auto ok = Deploy({"-e", "production"}, {{"QUOLM_TEST_GIT_TOKEN", "t0ken-value"}});
  ASSERT_EQ(ok.exit_code, 0) << ok.out;
  EXPECT_FALSE(Contains(ok.out, "t0ken-value"));
  EXPECT_EQ(Tree(), (std::vector<std::string>{"about/index.html", "index.html"}));
  EXPECT_EQ(Tags().size(), 1u);
  auto log = testing::ReadTree(fs::directory_iterator(site_ + "/builds")->path().string());
  for (const auto& [path, content] : log) {
    if (path.find(".deployment/logs/") != std::string::npos) {
      EXPECT_FALSE(Contains(content, "t0ken-value"));
    }
  }
}

TEST_F(DeployGitTest, PasswordInAnHttpRemoteUrlIsUsedButNeverStored) {
  TempDir web;
  fs::create_directories(web.Join("repos"));
  remote_ = web.Join("repos/site.git");
  testing::InitBareRepo(remote_);
  auto server =
      testing::GitHttpServer::Start(web.path(), web.Join("repos"), "deployer", "pa55w0rd");
  ASSERT_TRUE(server);
  std::string url = server->Url("site.git");
  url.insert(url.find("://") + 3, "deployer:pa55w0rd@");
  ConfigureProvider(url, "",
                    "    secrets:\n      - name: token\n        key: QUOLM_TEST_GIT_TOKEN\n");
  // The remote accepts only the credentials of the URL, which come before the token.
  auto r = Deploy({"-e", "production"}, {{"QUOLM_TEST_GIT_TOKEN", "not-the-password"}});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(Tree(), (std::vector<std::string>{"about/index.html", "index.html"}));
  EXPECT_FALSE(Contains(r.out + r.err, "pa55w0rd")) << r.out;
  auto build = fs::directory_iterator(site_ + "/builds")->path().string();
  for (const auto& [path, content] : testing::ReadTree(build)) {
    EXPECT_FALSE(Contains(content, "pa55w0rd")) << path;
  }
}

TEST_F(DeployGitTest, HttpRemoteRejectingThePushFails) {
  TempDir web;
  fs::create_directories(web.Join("repos"));
  remote_ = web.Join("repos/site.git");
  testing::InitBareRepo(remote_);
  std::ofstream(remote_ + "/hooks/pre-receive")
      << "#!/bin/sh\necho 'no deploys today' >&2\nexit 1\n";
  fs::permissions(remote_ + "/hooks/pre-receive", fs::perms::owner_all);
  auto server =
      testing::GitHttpServer::Start(web.path(), web.Join("repos"), "quolmproviders", "t0ken");
  ASSERT_TRUE(server);
  ConfigureProvider(server->Url("site.git"), "",
                    "    secrets:\n      - name: token\n        key: QUOLM_TEST_GIT_TOKEN\n");
  auto r = Deploy({"-e", "production"}, {{"QUOLM_TEST_GIT_TOKEN", "t0ken"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.out, "[provider/git/prod] push \"origin/gh-pages\" failed\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "git: push: the remote rejected refs/heads/gh-pages")) << r.out;
  EXPECT_TRUE(Contains(r.out, "[deployment] environment \"production\" failed\n"));
  EXPECT_FALSE(HasBranch());
}

TEST_F(DeployGitTest, PasswordsInRemoteUrlsAreRedacted) {
  const std::string settings = testing::ReadFileOrDie(site_ + "/site.yaml");
  int port = testing::FreeLoopbackPort();
  std::string url = "http://deployer:pa55w0rd@127.0.0.1:" + std::to_string(port) + "/site.git";
  ConfigureProvider(url, "", "    secrets:\n      - name: token\n        key: QUOLM_TEST_TOKEN\n");
  auto start = std::chrono::steady_clock::now();
  auto r = Deploy({"-e", "production"}, {{"QUOLM_TEST_TOKEN", "tok"}});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Contains(r.out, "open \"http://deployer:xxxxx@127.0.0.1:")) << r.out;
  EXPECT_TRUE(Contains(r.out, "git: open repo: ")) << r.out;
  EXPECT_FALSE(Contains(r.out + r.err, "pa55w0rd")) << r.out;

  // The scp-like form, over SSH to a port where nobody listens.
  std::ofstream(site_ + "/site.yaml", std::ios::trunc) << settings;
  const std::string key = testing::MakeSshKey(site_ + "/deploy_key", "ed25519", "");
  ConfigureProvider("deployer:pa55w0rd@127.0.0.1:site.git",
                    "      known_hosts: '127.0.0.1 " + key.substr(0, key.rfind(' ')) + "'\n",
                    "    secrets:\n      - name: ssh_private_key\n        key: deploy_key\n");
  auto scp = Deploy();
  EXPECT_EQ(scp.exit_code, 1);
  EXPECT_TRUE(Contains(scp.out, "open \"deployer:xxxxx@127.0.0.1:site.git#gh-pages\"")) << scp.out;
  EXPECT_FALSE(Contains(scp.out + scp.err, "pa55w0rd")) << scp.out;
}

TEST_F(DeployGitTest, SilentRemotesFailOnceTheirTimeoutPasses) {
  SilentPeer peer;
  ASSERT_NE(peer.port(), 0);
  const std::string address = "127.0.0.1:" + std::to_string(peer.port());
  const std::string key = testing::MakeSshKey(site_ + "/deploy_key", "ed25519", "");
  const std::string known_host =
      "[127.0.0.1]:" + std::to_string(peer.port()) + " " + key.substr(0, key.rfind(' '));
  struct Case {
    std::string url;
    std::string secrets;
  };
  const Case cases[] = {
      {"http://" + address + "/site.git",
       "    secrets:\n      - name: token\n        key: QUOLM_TEST_TOKEN\n"},
      {"ssh://git@" + address + "/site.git",
       "    secrets:\n      - name: ssh_private_key\n        key: deploy_key\n"},
  };
  const std::string settings = testing::ReadFileOrDie(site_ + "/site.yaml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::ofstream(site_ + "/site.yaml", std::ios::trunc) << settings;
    ConfigureProvider(c.url, "      network_timeout: 2\n      known_hosts: '" + known_host + "'\n",
                      c.secrets);
    auto r = Deploy({"-e", "production"}, {{"QUOLM_TEST_TOKEN", "tok"}});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(
        Contains(r.out, "git: open repo: no answer from " + c.url + " for 2 seconds: gave up"))
        << r.out;
  }

  std::ofstream(site_ + "/site.yaml", std::ios::trunc) << settings;
  ConfigureProvider("http://" + address + "/site.git", "      network_timeout: 0\n");
  auto zero = Deploy();
  EXPECT_EQ(zero.exit_code, 1);
  EXPECT_TRUE(Contains(zero.out,
                       "git: network_timeout must be a number of seconds from 1 to "
                       "86400"))
      << zero.out;
}

class DeploySshTest : public DeployGitTest {
 protected:
  void StartServer(const std::string& key_type, const std::string& passphrase) {
    std::string pub = testing::MakeSshKey(site_ + "/deploy_key", key_type, passphrase);
    server_ = testing::SshServer::Start(ssh_.path(), pub);
    ASSERT_TRUE(server_);
  }
  void ConfigureSsh(const std::string& known_hosts, bool with_passphrase) {
    std::string secrets = "    secrets:\n      - name: ssh_private_key\n        key: deploy_key\n";
    if (with_passphrase) {
      secrets += "      - name: ssh_passphrase\n        key: QUOLM_TEST_SSH_PASSPHRASE\n";
    }
    std::string config;
    if (!known_hosts.empty()) config = "      known_hosts: '" + known_hosts + "'\n";
    ConfigureProvider(server_->Url(remote_), config, secrets);
  }
  TempDir ssh_;
  std::unique_ptr<testing::SshServer> server_;
};

TEST_F(DeploySshTest, KeyWithoutPassphraseAndKnownHost) {
  StartServer("ed25519", "");
  ConfigureSsh(server_->KnownHostsLine(), false);
  auto r = Deploy();
  ASSERT_EQ(r.exit_code, 0) << r.out << testing::ReadFileOrDie(ssh_.Join("sshd.log"));
  EXPECT_EQ(Tree(), (std::vector<std::string>{"about/index.html", "index.html"}));
  std::ofstream(site_ + "/content/index.md", std::ios::app) << "\nAgain.\n";
  auto again = Deploy();
  ASSERT_EQ(again.exit_code, 0) << again.out;
  EXPECT_TRUE(Contains(again.out, "fetch \"origin/gh-pages\" completed"));
  EXPECT_EQ(Log().size(), 2u);
}

TEST_F(DeploySshTest, EncryptedKeyWithPassphrase) {
  StartServer("ed25519", "s3cret phrase");
  ConfigureSsh(server_->KnownHostsLine(), true);
  auto wrong = Deploy({"-e", "production"}, {{"QUOLM_TEST_SSH_PASSPHRASE", "wrong"}});
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_FALSE(HasBranch());
  auto r = Deploy({"-e", "production"}, {{"QUOLM_TEST_SSH_PASSPHRASE", "s3cret phrase"}});
  ASSERT_EQ(r.exit_code, 0) << r.out << testing::ReadFileOrDie(ssh_.Join("sshd.log"));
  EXPECT_FALSE(Contains(r.out, "s3cret"));
  EXPECT_EQ(Tree(), (std::vector<std::string>{"about/index.html", "index.html"}));
}

TEST_F(DeploySshTest, WrongOrUnknownHostKeyIsRefused) {
  StartServer("ed25519", "");
  std::string other = testing::MakeSshKey(ssh_.Join("other"), "ed25519", "");
  std::string line = server_->KnownHostsLine();
  std::string wrong_line = line.substr(0, line.find(' ')) + " " + other.substr(0, other.rfind(' '));
  ConfigureSsh(wrong_line, false);
  auto wrong = Deploy();
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_TRUE(Contains(wrong.out, "host key verification failed: host key for [127.0.0.1]:" +
                                      std::to_string(server_->port()) +
                                      " does not match known_hosts"))
      << wrong.out;
  EXPECT_FALSE(HasBranch());

  // A blank known_hosts uses the user's own files, where this server is not listed.
  fs::copy_file(site_ + "/site.yaml", site_ + "/site.yaml.bak");
  std::ofstream(site_ + "/site.yaml", std::ios::trunc)
      << "title: t\ndescription: d\nbase_url: https://example.org/\nbyline:\n  name: n\n";
  ConfigureSsh("", false);
  auto unknown = Deploy();
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_TRUE(Contains(unknown.out, "is not in known_hosts")) << unknown.out;
  EXPECT_FALSE(HasBranch());
}

}  // namespace
}  // namespace quolm
