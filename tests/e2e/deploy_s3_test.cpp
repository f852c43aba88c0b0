// End-to-end behaviour of `quolmctl deploy` with the S3 engine against a real S3-compatible
// server that checks every request's signature (s3rver behind a SigV4-verifying front). The
// bucket is checked with an independent signing client.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/s3_peer.h"

namespace quolm {
namespace {

namespace fs = std::filesystem;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::RunQuolmctl;
using testing::S3Object;
using testing::S3Peer;
using testing::S3PeerOptions;
using testing::TempDir;

const std::string kSites = std::string(QUOLM_TEST_FIXTURES) + "/sites";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The minimal fixture site with one S3 provider "assets" in the environment "production".
// The access key id comes from an environment variable, the secret from a file next to the
// site configuration.
class DeployS3Test : public ::testing::Test {
 protected:
  void SetUp() override {
    site_ = dir_.Join("site");
    fs::copy(kSites + "/minimal", site_, fs::copy_options::recursive);
    home_ = dir_.Join("home");
    fs::create_directories(home_);
  }

  void Configure(const std::string& endpoint, const std::string& config,
                 const std::string& secret) {
    std::ofstream(site_ + "/site.yaml", std::ios::app)
        << "providers:\n  assets:\n    kind: s3\n    endpoint: \"" << endpoint
        << "\"\n    config: {region: us-east-1" << config
        << "}\n    secrets:\n      - {name: access_key_id, key: QM_TEST_S3_ID}\n"
           "      - {name: secret_access_key, key: s3-secret.txt}\n"
           "environments:\n  production: [assets]\n";
    std::ofstream(site_ + "/s3-secret.txt") << secret;
  }

  ProcessResult Deploy(const std::string& access_key) {
    ProcessOptions o;
    for (const char* v :
         {"QUOLM_CONFIG", "QUOLM_CONTENT_DIR", "QUOLM_DATA_DIR", "QUOLM_STATIC_DIR", "QUOLM_THEME",
          "QUOLM_ENVIRONMENT", "QUOLM_PROVIDERS", "QUOLM_DATA", "QUOLM_BUILD_ID", "AWS_PROFILE",
          "AWS_REGION", "AWS_DEFAULT_REGION", "AWS_CONFIG_FILE", "AWS_SHARED_CREDENTIALS_FILE",
          "AWS_CA_BUNDLE", "AWS_MAX_ATTEMPTS", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY"}) {
      o.env[v] = std::nullopt;
    }
    o.env["HOME"] = home_;
    o.env["QM_TEST_S3_ID"] = access_key;
    o.cwd = site_;
    o.timeout_seconds = 120;
    return RunQuolmctl({"deploy", "-e", "production"}, o);
  }

  // Every deployment log file written below the builds directory, concatenated.
  std::string LogFiles() {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(site_ + "/builds")) {
      if (e.is_regular_file() && e.path().parent_path().filename() == "logs") {
        all += testing::ReadFileOrDie(e.path().string());
      }
    }
    return all;
  }

  TempDir dir_;
  std::string site_;
  std::string home_;
};

TEST_F(DeployS3Test, PublishesTheBuildThenSkipsUnchangedObjectsByETag) {
  S3Peer peer;
  Configure(peer.Endpoint() + "/site",
            ", cache_control: 'public, max-age=600', conditional_mode: etag, workers: 3",
            peer.options().secret_key);
  ProcessResult first = Deploy(peer.options().access_key);
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_TRUE(Contains(first.out, "[deployment] environment \"production\" starting\n"));
  EXPECT_TRUE(Contains(first.out, "[provider/s3/assets] secret \"secret_access_key\" found\n"));
  EXPECT_TRUE(Contains(first.out,
                       "[provider/s3/assets] resource \"/about/index.html\" type "
                       "\"text/html; charset=utf-8\" completed\n"))
      << first.out;
  EXPECT_TRUE(Contains(first.out, "[deployment] environment \"production\" completed\n"));
  EXPECT_TRUE(first.out.ends_with("\" deployed\n"));

  std::vector<S3Object> objects = peer.List();
  std::vector<std::string> keys;
  for (const S3Object& o : objects) {
    keys.push_back(o.key);
    EXPECT_EQ(o.content_type, "text/html; charset=utf-8") << o.key;
    EXPECT_EQ(o.cache_control, "public, max-age=600") << o.key;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"about/index.html", "index.html"}));

  size_t before = peer.Requests().size();
  ProcessResult second = Deploy(peer.options().access_key);
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_EQ(Count(second.out, "\" skipped\n"), 2u) << second.out;
  EXPECT_EQ(Count(second.out, "\" put\n"), 0u) << second.out;
  std::vector<testing::S3Request> requests = peer.Requests();
  for (size_t i = before; i < requests.size(); ++i) EXPECT_EQ(requests[i].method, "HEAD");
  EXPECT_EQ(requests.size() - before, 2u);

  for (const std::string& text : {first.out, first.err, second.out, LogFiles()}) {
    EXPECT_FALSE(Contains(text, peer.options().secret_key));
  }
}

TEST_F(DeployS3Test, AWrongSecretFailsTheDeploymentAndNamesTheKeyWithoutTheSecret) {
  S3Peer peer;
  Configure(peer.Endpoint() + "/site", "", "a-wrong-secret-key");
  ProcessResult r = Deploy(peer.options().access_key);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  std::string all = r.out + r.err;
  EXPECT_TRUE(Contains(all, "provider \"assets\": s3: put "));
  EXPECT_TRUE(Contains(all, ": HTTP 403: SignatureDoesNotMatch")) << all;
  EXPECT_TRUE(Contains(r.out, "\" failed\n"));
  EXPECT_TRUE(Contains(r.out, "[deployment] environment \"production\" failed\n"));
  EXPECT_FALSE(Contains(r.out, "deployed\n"));
  EXPECT_FALSE(Contains(all + LogFiles(), "a-wrong-secret-key"));
  EXPECT_TRUE(peer.List().empty());
}

TEST_F(DeployS3Test, UnreachableEndpointsFailClearlyAndHideTheirPassword) {
  int closed_port;
  {
    S3Peer gone;
    closed_port = gone.port();
  }
  Configure("http://deployer:hunter2@127.0.0.1:" + std::to_string(closed_port) + "/site", "",
            "s3cret");
  ProcessResult r = Deploy("AKID");
  EXPECT_EQ(r.exit_code, 1) << r.out;
  std::string all = r.out + r.err;
  EXPECT_TRUE(Contains(all, "Failed to connect to 127.0.0.1 port " + std::to_string(closed_port)))
      << all;
  EXPECT_FALSE(Contains(all + LogFiles(), "hunter2")) << all;
  EXPECT_FALSE(Contains(all + LogFiles(), "s3cret"));
}

}  // namespace
}  // namespace quolm
