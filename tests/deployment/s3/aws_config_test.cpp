#include "deployment/s3/aws_config.h"

#include <gtest/gtest.h>

#include <map>

#include "support/process.h"

namespace quolm::deployment::s3 {
namespace {

using testing::TempDir;

EnvLookup FakeEnv(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

class AwsConfigTest : public ::testing::Test {
 protected:
  AwsConfigTest() {
    home_.Write(".aws/credentials",
                "[default]\naws_access_key_id = FILEID\naws_secret_access_key = FILESECRET\n"
                "# comment\n[work]\naws_access_key_id=WORKID\naws_secret_access_key=WORKSECRET\n");
    home_.Write(".aws/config",
                "[default]\nregion = eu-west-1\nmax_attempts = 5\n"
                "[profile work]\nregion=us-west-2\nca_bundle = /etc/work.pem\n"
                "s3 =\n  addressing_style = virtual\n  region = nested-ignored\n"
                "[profile only-config]\naws_access_key_id = CFGID\n"
                "aws_secret_access_key = CFGSECRET\n");
  }
  TempDir home_;
};

TEST_F(AwsConfigTest, ProfilesFromTheSharedFiles) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string profile, region, id, secret, ca_bundle;
    int max_attempts;
  };
  std::vector<Case> cases = {
      {{}, "default", "eu-west-1", "FILEID", "FILESECRET", "", 5},
      {{{"AWS_PROFILE", "work"}}, "work", "us-west-2", "WORKID", "WORKSECRET", "/etc/work.pem", 0},
      {{{"AWS_PROFILE", "only-config"}}, "only-config", "", "CFGID", "CFGSECRET", "", 0},
      {{{"AWS_REGION", "ap-south-1"}, {"AWS_DEFAULT_REGION", "x"}, {"AWS_MAX_ATTEMPTS", "2"}},
       "default",
       "ap-south-1",
       "FILEID",
       "FILESECRET",
       "",
       2},
      {{{"AWS_DEFAULT_REGION", "ca-central-1"}, {"AWS_CA_BUNDLE", "/ca.pem"}},
       "default",
       "ca-central-1",
       "FILEID",
       "FILESECRET",
       "/ca.pem",
       5},
      // Environment keys come as a pair; one alone does not mix with the file's.
      {{{"AWS_ACCESS_KEY_ID", "ENVID"}, {"AWS_SECRET_ACCESS_KEY", "ENVSECRET"}},
       "default",
       "eu-west-1",
       "ENVID",
       "ENVSECRET",
       "",
       5},
      {{{"AWS_ACCESS_KEY_ID", "ENVID"}}, "default", "eu-west-1", "FILEID", "FILESECRET", "", 5},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> env = c.env;
    env["HOME"] = home_.path();
    base::Result<AwsConfig> config = LoadAwsConfig(FakeEnv(env));
    ASSERT_TRUE(config.ok()) << config.error().message();
    EXPECT_EQ(config->profile, c.profile);
    EXPECT_EQ(config->region, c.region) << c.profile;
    EXPECT_EQ(config->access_key_id, c.id) << c.profile;
    EXPECT_EQ(config->secret_access_key, c.secret) << c.profile;
    EXPECT_EQ(config->ca_bundle, c.ca_bundle) << c.profile;
    EXPECT_EQ(config->max_attempts, c.max_attempts) << c.profile;
  }
}

TEST_F(AwsConfigTest, FileLocationsAndFailures) {
  TempDir other;
  other.Write("conf", "[profile x]\nregion = sa-east-1\n");
  base::Result<AwsConfig> moved =
      LoadAwsConfig(FakeEnv({{"HOME", home_.path()},
                             {"AWS_CONFIG_FILE", other.Join("conf")},
                             {"AWS_SHARED_CREDENTIALS_FILE", other.Join("none")},
                             {"AWS_PROFILE", "x"}}));
  ASSERT_TRUE(moved.ok()) << moved.error().message();
  EXPECT_EQ(moved->region, "sa-east-1");
  EXPECT_EQ(moved->access_key_id, "");

  base::Result<AwsConfig> empty_home = LoadAwsConfig(FakeEnv({{"HOME", other.path()}}));
  ASSERT_TRUE(empty_home.ok());
  EXPECT_EQ(empty_home->region, "");

  base::Result<AwsConfig> missing =
      LoadAwsConfig(FakeEnv({{"HOME", home_.path()}, {"AWS_PROFILE", "nope"}}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "failed to get shared config profile, nope");

  base::Result<AwsConfig> bad =
      LoadAwsConfig(FakeEnv({{"HOME", home_.path()}, {"AWS_MAX_ATTEMPTS", "three"}}));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "max_attempts must be an integer from 1 to 100, not \"three\"");

  base::Result<AwsConfig> unreadable =
      LoadAwsConfig(FakeEnv({{"HOME", home_.path()}, {"AWS_CONFIG_FILE", other.path()}}));
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message().rfind("read shared config: ", 0), 0u);
}

}  // namespace
}  // namespace quolm::deployment::s3
