// End-to-end behaviour of `quolmctl dev graph`: the real binary against fixture sites on
// loopback servers, over HTTP and over HTTPS with a test authority trusted through
// SSL_CERT_FILE.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "support/fixture_site.h"
#include "support/process.h"
#include "support/test_pki.h"

namespace quolm {
namespace {

using testing::FixtureSite;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::RunQuolmctl;

class DevGraphTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    pki_ = new testing::TestPki(dir_->path());
  }
  static void TearDownTestSuite() {
    delete pki_;
    delete dir_;
  }
  static ProcessResult Run(const std::vector<std::string>& args) {
    ProcessOptions options;
    options.env["SSL_CERT_FILE"] = pki_->ca_file();
    return RunQuolmctl(args, options);
  }
  static std::unique_ptr<FixtureSite> Blog(const testing::TestCertificate* certificate) {
    auto site = std::make_unique<FixtureSite>(certificate);
    site->Page("/", "linkmeta/blog-home.html");
    site->Page("/2026/12/slow-bread/", "linkmeta/blog-post.html");
    site->Page("/wp-json/oembed/1.0/embed", "linkmeta/blog-oembed.json", "application/json");
    return site;
  }
  static testing::TempDir* dir_;
  static testing::TestPki* pki_;
};
testing::TempDir* DevGraphTest::dir_ = nullptr;
testing::TestPki* DevGraphTest::pki_ = nullptr;

TEST_F(DevGraphTest, ValidatesArgumentsBeforeAnyDownload) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"dev", "graph", "all", "ftp://example"}, "Error: scheme \"ftp\" invalid\n"},
      {{"dev", "graph", "entity", "https://a.example/", "https://b.example/"},
       "Error: expected exactly 1 arguments, got 2 (https://a.example/, https://b.example/)\n"},
      {{"dev", "graph", "all", "http://a.example/%zz"},
       "Error: URL \"http://a.example/%zz\" invalid\n"},
      {{"dev", "graph", "all", "--format", "xml", "https://a.example/"},
       "Error: format \"xml\" invalid\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
  }
}

TEST_F(DevGraphTest, PrintsAllMetadataOfAVerifiedSiteAsJson) {
  auto site = Blog(&pki_->good);
  const std::string o = site->Origin();
  ProcessResult r = Run({"dev", "graph", "all", site->Url("/2026/12/slow-bread/")});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_EQ(r.out.back(), '\n');
  auto json = nlohmann::ordered_json::parse(r.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"entity", "quolmgraph", "quolmlinks", "opengraph",
                                            "oembed"}));
  const auto& entity = json["entity"];
  keys.clear();
  for (const auto& [key, value] : entity.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"href", "html_url", "favicon_url", "mentions_url",
                                            "following_url", "email", "name", "username",
                                            "description", "verified"}));
  EXPECT_EQ(entity["href"], o + "/");
  EXPECT_EQ(entity["verified"], true);
  EXPECT_EQ(entity["username"], "@127.0.0.1");
  EXPECT_EQ(json["quolmgraph"]["generator"], "WordPress 6.7.1");
  EXPECT_EQ(json["quolmgraph"]["href"], o + "/2026/12/slow-bread/");
  EXPECT_EQ(json["oembed"]["author_name"], "Mara");
  EXPECT_EQ(json["opengraph"]["site_name"], "Flour & Field");
  // HTML-significant characters are escaped in the JSON text, and indentation is two spaces.
  EXPECT_NE(r.out.find("\"site_name\": \"Flour \\u0026 Field\""), std::string::npos);
  EXPECT_EQ(r.out.rfind("{\n  \"entity\": {\n    \"href\": ", 0), 0u) << r.out;
}

TEST_F(DevGraphTest, EntityAsYamlAndVerboseProgress) {
  auto site = Blog(&pki_->good);
  ProcessResult r =
      Run({"dev", "graph", "entity", "-f", "YML", "--verbose", site->Url("/2026/12/slow-bread/")});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string page = "\"" + site->Url("/2026/12/slow-bread/") + "\"";
  const std::string root = "\"" + site->Url("/") + "\"";
  EXPECT_EQ(r.out.rfind("document " + page + " downloading\nfetching " + page + " GET\n", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("fetch " + root + " verified\ndocument " + page + " downloaded\n"),
            std::string::npos);
  size_t yaml = r.out.find("---\n");
  ASSERT_NE(yaml, std::string::npos);
  EXPECT_EQ(r.out.substr(yaml),
            "---\ndescription: Bread, slowly\nemail: \"\"\nfavicon_url: " + site->Origin() +
                "/wp-content/uploads/2024/01/cropped-icon-192x192.png\nfollowing_url: " +
                site->Origin() + "/links.opml\nhref: " + site->Origin() +
                "/\nhtml_url: " + site->Origin() + "/\nmentions_url: " + site->Origin() +
                "/wp-json/webmention/1.0/endpoint\nname: Flour & Field – Bread, slowly\n"
                "username: '@127.0.0.1'\nverified: true\n\n");
}

TEST_F(DevGraphTest, AttachmentOfAnExpiringSiteIsNotVerified) {
  auto site = Blog(&pki_->expiring_in_10_days);
  ProcessResult r = Run({"dev", "graph", "attachment", "--verbose", site->Url("/")});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("not verified (certificate expires in 10 days)\n"), std::string::npos);
  EXPECT_NE(r.out.find("{\n  \"href\": \"" + site->Url("/") + "\",\n  \"title\": "),
            std::string::npos)
      << r.out;
}

TEST_F(DevGraphTest, InvalidChainsFailTheFetchAndSayWhy) {
  auto site = Blog(&pki_->self_signed);
  ProcessResult r = Run({"dev", "graph", "all", "--verbose", site->Url("/")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("not verified (invalid certificate chain)\ndownloading document\nfetch "
                       "error\nGet \"" +
                       site->Url("/") + "\": SSL certificate problem: self-signed certificate"),
            std::string::npos)
      << r.out;
}

TEST_F(DevGraphTest, FailuresReadFromTheOutermostStep) {
  ProcessResult unreachable = Run({"dev", "graph", "all", "http://127.0.0.1:1/"});
  EXPECT_EQ(unreachable.exit_code, 1);
  EXPECT_EQ(
      unreachable.out.rfind("downloading document\nfetch error\nGet \"http://127.0.0.1:1/\": ", 0),
      0u)
      << unreachable.out;
  FixtureSite site;
  testing::WebResponse failing;
  failing.status = 500;
  failing.reason = "Internal Server Error";
  site.Route("/", failing);
  ProcessResult broken =
      Run({"dev", "graph", "all", "http://u:hunter2@" + site.Origin().substr(7)});
  EXPECT_EQ(broken.out, "downloading document\nfetch error\nfetch \"" + site.Origin() +
                            "\" 500 Internal Server Error\n");
}

TEST_F(DevGraphTest, ASilentServerIsGivenUpAfterTenSeconds) {
  FixtureSite site;
  testing::WebResponse silent;
  silent.mode = testing::WebResponse::Mode::kNeverAnswer;
  site.Route("/", silent);
  auto start = std::chrono::steady_clock::now();
  ProcessResult r = Run({"dev", "graph", "all", site.Url("/")});
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Operation timed out after 10"), std::string::npos) << r.out;
  EXPECT_LT(seconds, 60);
}

}  // namespace
}  // namespace quolm
