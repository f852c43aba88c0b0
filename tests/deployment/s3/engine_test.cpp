#include "deployment/s3/engine.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <sstream>

#include "data/yaml.h"
#include "deployment/provider.h"
#include "deployment/s3/settings.h"
#include "support/peers.h"
#include "support/process.h"
#include "support/s3_peer.h"

namespace quolm::deployment::s3 {
namespace {

using testing::S3Object;
using testing::S3Peer;
using testing::S3PeerOptions;
using testing::SilentPeer;
using testing::TempDir;

void RegisterOnce() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterEngines(); });
}

const char kSecrets[] =
    "secrets: [{name: access_key_id, key: ID}, {name: secret_access_key, key: SECRET}]\n";

Provider Decode(const std::string& yaml) {
  base::Result<data::Value> value = data::DecodeYAML(yaml);
  EXPECT_TRUE(value.ok()) << value.error().message();
  base::Result<Provider> provider = Provider::FromValue(*value);
  EXPECT_TRUE(provider.ok()) << provider.error().message();
  return *provider;
}

Session SessionWith(const std::string& id, const std::string& secret) {
  auto values = std::make_shared<SecretValues>();
  values->emplace("ID", SecretValue(id));
  values->emplace("SECRET", SecretValue(secret));
  return Session{values, {}};
}

Session SessionFor(const S3Peer& peer) {
  return SessionWith(peer.options().access_key, peer.options().secret_key);
}

std::string ProviderYaml(const S3Peer& peer, const std::string& config) {
  return "kind: s3\nendpoint: " + peer.Endpoint() + "/site\nconfig: {region: us-east-1" +
         (config.empty() ? "" : ", " + config) + "}\n" + kSecrets;
}

struct Outcome {
  base::Error error;
  std::string log;
};

Outcome Deploy(Provider& provider, const std::string& root, const Session& session) {
  RegisterOnce();
  std::ostringstream out;
  base::Error err = provider.DeployNamed(Context(), "prod", root, &session, "replacement", &out);
  return {err, out.str()};
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(S3Settings, DecodeDefaultsAndRefusals) {
  struct Case {
    std::string yaml;
    std::string error;  // empty: valid
    std::string bucket;
    int workers = kDefaultWorkers;
  };
  const std::string secrets = kSecrets;
  std::vector<Case> cases = {
      {"kind: s3\nendpoint: http://h:9/site/\n" + secrets, "", "site"},
      {"kind: s3\nendpoint: http://h:9/x\nconfig: {bucket: bkt, workers: 3}\n" + secrets, "", "bkt",
       3},
      {"kind: s3\nendpoint: http://h:9/a/b\n" + secrets,
       "s3: endpoint path \"/a/b\" is not a bucket name"},
      {"kind: s3\nendpoint: http://h:9/\n" + secrets, "s3: bucket is empty"},
      {"kind: s3\nendpoint: http://h:9\nconfig: {addressing_style: virtual}\n" + secrets, "", ""},
      {"kind: s3\nendpoint: http://h:9/site\nconfig: {workers: 0}\n" + secrets,
       "s3: workers must be at least 1"},
      {"kind: s3\nendpoint: http://h:9/site\nconfig: {workers: -2}\n" + secrets,
       "s3: workers must be at least 1"},
      {"kind: s3\nendpoint: http://h:9/site\nconfig: {workers: many}\n" + secrets, "s3: "},
      {"kind: s3\nendpoint: http://h:9/site\nconfig: {addressing_style: Path}\n" + secrets,
       "s3: unknown addressing_style \"Path\""},
      {"kind: s3\nendpoint: http://h:9/site\nconfig: {conditional_mode: md5}\n" + secrets,
       "s3: unknown conditional_mode \"md5\""},
      {"kind: s3\nendpoint: http://h:9/site\nsecrets: [{name: access_key_id, key: ID}]\n",
       "s3: secret not found: secret_access_key"},
      {"kind: s3\nendpoint: \"http://u:hunter2@h:9/%zz\"\n" + secrets, "s3: parse endpoint: "},
      {"kind: s3\nendpoint: http://h:9/site\nconfig: {cache_control: \"max-age=60\\r\\nX-A: "
       "1\"}\n" +
           secrets,
       "s3: cache_control must not contain control characters"},
      {"kind: s3\nendpoint: http://h:9/site\nconfig: {cache_control: \"a\\nb\"}\n" + secrets,
       "s3: cache_control must not contain control characters"},
      {"kind: s3\nendpoint: http://h:9/site\nconfig: {region: \"us-east-1\\r\\nX: 1\"}\n" + secrets,
       "s3: region must not contain control characters"},
      {"kind: s3\nendpoint: http://h:9/site\nconfig: {network_timeout: 0}\n" + secrets,
       "s3: network_timeout must be a number of seconds from 1 to 86400"},
      {"kind: s3\nendpoint: http://h:9/x\nconfig: {bucket: ../../x}\n" + secrets,
       "s3: bucket name \"../../x\" is invalid: it must be 3 to 63 lowercase letters"},
      {"kind: s3\nendpoint: http://h:9\nconfig: {addressing_style: virtual, bucket: "
       "'evil.example/x?'}\n" +
           secrets,
       "s3: bucket name \"evil.example/x?\" is invalid: "},
      {"kind: s3\nendpoint: http://h:9/My_Site\n" + secrets,
       "s3: bucket name \"My_Site\" is invalid: "},
  };
  auto engine = NewEngine();
  auto timeout = NewSettings(Decode("kind: s3\nendpoint: http://h:9/site\n"));
  ASSERT_TRUE(timeout.ok());
  EXPECT_EQ(timeout->network_timeout, kDefaultNetworkTimeout);
  for (const Case& c : cases) {
    Provider provider = Decode(c.yaml);
    base::Error err = engine->Validate(provider);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << c.yaml << err.message();
      base::Result<Settings> s = NewSettings(provider);
      ASSERT_TRUE(s.ok());
      EXPECT_EQ(s->bucket, c.bucket) << c.yaml;
      EXPECT_EQ(s->workers, c.workers) << c.yaml;
      EXPECT_EQ(s->region, "auto");
    } else {
      ASSERT_TRUE(err) << c.yaml;
      EXPECT_EQ(err.message().rfind(c.error, 0), 0u) << err.message();
      EXPECT_EQ(err.message().find("hunter2"), std::string::npos) << err.message();
    }
  }
}

TEST(S3Settings, BucketNamingRules) {
  const std::string longest(63, 'a');
  for (const std::string& name : {std::string("abc"), std::string("my.site-2025"), longest}) {
    EXPECT_TRUE(ValidBucketName(name)) << name;
  }
  const std::string too_long(64, 'a');
  for (const std::string& name :
       {std::string("ab"), std::string("Site"), std::string("a_b"), std::string("-ab"),
        std::string("ab-"), std::string(".ab"), std::string("a..b"), std::string("192.168.1.10"),
        std::string("a/b"), std::string("a b"), too_long}) {
    EXPECT_FALSE(ValidBucketName(name)) << name;
  }
}

TEST(S3Engine, ReadyResolvesBothSecretsWithoutARequest) {
  Provider provider =
      Decode("kind: s3\nendpoint: http://127.0.0.1:9/site\n" + std::string(kSecrets));
  auto engine = NewEngine();
  Session session = SessionWith("id", "secret");
  EXPECT_FALSE(engine->Ready(Context(), &session, provider));
  base::Error err = engine->Ready(Context(), nullptr, provider);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "s3: access_key_id: secret not found: ID");
  // A key ID read from a file with its final line break would end the Authorization header.
  Session newline = SessionWith("AKID\n", "secret");
  EXPECT_EQ(engine->Ready(Context(), &newline, provider).message(),
            "s3: access_key_id must not contain control characters (a line break at the end of "
            "its file?)");
}

TEST(S3Engine, ASilentEndpointFailsOnceItsTimeoutPasses) {
  SilentPeer peer;
  ASSERT_NE(peer.port(), 0);
  TempDir site;
  site.Write("a.html", "a");
  std::string endpoint = "http://127.0.0.1:" + std::to_string(peer.port());
  for (const char* mode : {"", ", conditional_mode: etag"}) {
    Provider provider = Decode("kind: s3\nendpoint: " + endpoint +
                               "/site\nconfig: {network_timeout: 1" + mode + "}\n" + kSecrets);
    Outcome run = Deploy(provider, site.path(), SessionWith("id", "secret"));
    ASSERT_TRUE(run.error) << mode;
    std::string method = *mode == '\0' ? "put a.html: PUT " : "head a.html: HEAD ";
    EXPECT_EQ(run.error.message(),
              "s3: " + method + endpoint + "/site/a.html: no answer for 1 seconds: gave up");
  }
}

TEST(S3Engine, HeaderInjectionIsRefusedBeforeAnyRequest) {
  S3Peer peer;
  TempDir site;
  site.Write("a.html", "a");
  Provider provider = Decode(ProviderYaml(peer, "cache_control: \"no-cache\\r\\nX-Injected: 1\""));
  Outcome run = Deploy(provider, site.path(), SessionFor(peer));
  ASSERT_TRUE(run.error);
  EXPECT_EQ(run.error.message(), "s3: cache_control must not contain control characters");
  EXPECT_TRUE(peer.Requests().empty());
}

TEST(S3Engine, UploadsEveryFileThenSkipsUnchangedOnesByETag) {
  S3Peer peer;
  TempDir site;
  site.Write("index.html", "<h1>home</h1>");
  site.Write("css/site.css", "body{}");
  site.Write("blog/a b/index.html", "<p>post</p>");
  site.Write("README", "plain words\n");
  site.Write(".deploymentignore", "drafts/\n");
  site.Write("drafts/x.html", "secret draft");
  Provider provider =
      Decode(ProviderYaml(peer, "cache_control: 'max-age=60', conditional_mode: etag, workers: 2") +
             "base_url: https://example.com/\n");
  Session session = SessionFor(peer);

  Outcome first = Deploy(provider, site.path(), session);
  ASSERT_FALSE(first.error) << first.error.message() << "\n" << first.log;
  std::vector<S3Object> objects = peer.List();
  std::vector<std::string> keys;
  for (const S3Object& o : objects) keys.push_back(o.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"README", "blog/a b/index.html", "css/site.css",
                                            "index.html"}));
  for (const S3Object& o : objects) EXPECT_EQ(o.cache_control, "max-age=60") << o.key;
  EXPECT_EQ(objects[0].content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(objects[1].content_type, "text/html; charset=utf-8");
  EXPECT_EQ(objects[2].content_type, "text/css; charset=utf-8");
  EXPECT_NE(first.log.find("[provider/s3/prod] resource "
                           "\"https://example.com/blog/a%20b/index.html\" type "
                           "\"text/html; charset=utf-8\" completed\n"),
            std::string::npos)
      << first.log;
  EXPECT_EQ(Count(first.log, "\" put\n"), 4u) << first.log;
  EXPECT_EQ(Count(first.log, "\" completed\n"), 4u) << first.log;

  site.Write("css/site.css", "body{color:red}");
  size_t requests_before = peer.Requests().size();
  Outcome second = Deploy(provider, site.path(), session);
  ASSERT_FALSE(second.error) << second.error.message();
  EXPECT_EQ(Count(second.log, "\" skipped\n"), 3u) << second.log;
  EXPECT_NE(second.log.find("/css/site.css\" type \"text/css; charset=utf-8\" put\n"),
            std::string::npos)
      << second.log;
  std::vector<testing::S3Request> requests = peer.Requests();
  size_t puts = 0;
  for (size_t i = requests_before; i < requests.size(); ++i) puts += requests[i].method == "PUT";
  EXPECT_EQ(puts, 1u);
  for (const S3Object& o : peer.List()) {
    if (o.key == "css/site.css") {
      EXPECT_EQ(o.size, 15);
    }
  }
}

TEST(S3Engine, VirtualHostAddressingUsesTheBucketSetting) {
  S3Peer peer;
  TempDir site;
  site.Write("a.txt", "a");
  Provider provider = Decode("kind: s3\nendpoint: http://localhost:" + std::to_string(peer.port()) +
                             "\nconfig: {region: us-east-1, addressing_style: virtual, "
                             "bucket: site}\n" +
                             kSecrets);
  Outcome run = Deploy(provider, site.path(), SessionFor(peer));
  ASSERT_FALSE(run.error) << run.error.message() << run.log;
  ASSERT_EQ(peer.List().size(), 1u);
}

TEST(S3Engine, AFailedUploadIsTheRunsErrorAndEveryFailedKeyIsLogged) {
  S3PeerOptions options;
  options.fail_put = "broken";
  S3Peer peer(options);
  TempDir site;
  for (int i = 0; i < 30; ++i) site.Write(fmt::format("p{:02}.html", i), "page");
  site.Write("p05broken.html", "bad");
  Provider provider = Decode(ProviderYaml(peer, "workers: 3"));
  Outcome run = Deploy(provider, site.path(), SessionFor(peer));
  ASSERT_TRUE(run.error) << run.log;
  EXPECT_EQ(run.error.message().rfind("s3: put p05broken.html: PUT http://127.0.0.1:", 0), 0u)
      << run.error.message();
  EXPECT_NE(run.error.message().find("HTTP 500: InternalError"), std::string::npos);
  EXPECT_NE(run.log.find("/p05broken.html\" type \"text/html; charset=utf-8\" failed\n"),
            std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find("[provider/s3/prod] hosting \"prod\" failed"), std::string::npos);
  // Every upload that started either completed or is logged as failed, and the bucket holds
  // exactly the completed ones.
  EXPECT_EQ(Count(run.log, "\" put\n"),
            Count(run.log, "\" completed\n") + Count(run.log, "utf-8\" failed\n"))
      << run.log;
  EXPECT_EQ(Count(run.log, "utf-8\" failed\n"), 1u) << run.log;
  EXPECT_EQ(peer.List().size(), Count(run.log, "\" completed\n"));
}

TEST(S3Engine, BadPeersFailClearlyWithoutShowingSecrets) {
  S3PeerOptions options;
  options.drop_put = "dropped";
  S3Peer peer(options);
  struct Case {
    std::string name;
    std::string endpoint;
    Session session;
    std::string expected;
    std::string file = "page.html";
  };
  int closed_port;
  {
    S3Peer gone;
    closed_port = gone.port();
  }
  std::vector<Case> cases = {
      {"wrong secret", peer.Endpoint(), SessionWith(peer.options().access_key, "not-the-secret"),
       "HTTP 403: SignatureDoesNotMatch"},
      {"closed port", "http://127.0.0.1:" + std::to_string(closed_port), SessionFor(peer),
       "Failed to connect"},
      {"dropped upload", peer.Endpoint(), SessionFor(peer), "s3: put dropped.html: PUT ",
       "dropped.html"},
      {"password in endpoint", "http://user:hunter2@127.0.0.1:" + std::to_string(closed_port),
       SessionFor(peer), "Failed to connect"},
  };
  for (const Case& c : cases) {
    TempDir site;
    site.Write(c.file, std::string(200000, 'x'));
    Provider provider = Decode("kind: s3\nendpoint: " + c.endpoint +
                               "/site\nconfig: {region: us-east-1}\n" + kSecrets);
    Outcome run = Deploy(provider, site.path(), c.session);
    ASSERT_TRUE(run.error) << c.name;
    EXPECT_NE(run.error.message().find(c.expected), std::string::npos)
        << c.name << ": " << run.error.message();
    for (const std::string& text : {run.error.message(), run.log}) {
      EXPECT_EQ(text.find("not-the-secret"), std::string::npos) << c.name;
      EXPECT_EQ(text.find(peer.options().secret_key), std::string::npos) << c.name;
      EXPECT_EQ(text.find("hunter2"), std::string::npos) << c.name;
    }
  }
  EXPECT_TRUE(peer.List().empty());
}

}  // namespace
}  // namespace quolm::deployment::s3
