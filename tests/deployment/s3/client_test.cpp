#include "deployment/s3/client.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "deployment/s3/pool.h"
#include "support/process.h"
#include "support/s3_peer.h"

namespace quolm::deployment::s3 {
namespace {

using testing::S3Object;
using testing::S3Peer;
using testing::S3PeerOptions;
using testing::TempDir;

std::string HexDigest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", out[i]);
  return hex;
}

ClientOptions OptionsFor(const S3Peer& peer, bool path_style = true) {
  ClientOptions o;
  o.base_endpoint = peer.Endpoint();
  o.path_style = path_style;
  o.region = peer.options().region;
  o.access_key_id = peer.options().access_key;
  o.secret_access_key = peer.options().secret_key;
  return o;
}

// A temporary directory whose files stay open for uploads until it goes.
class Files : public TempDir {
 public:
  ~Files() {
    for (int fd : fds_) close(fd);
  }
  PutRequest Upload(const std::string& key, const std::string& content,
                    const std::string& type = "text/plain; charset=utf-8") {
    std::string name = "f" + std::to_string(fds_.size());
    Write(name, content);
    int fd = open(Join(name).c_str(), O_RDONLY | O_CLOEXEC);
    fds_.push_back(fd);
    return {"site", key, fd, Join(name), content.size(), HexDigest(EVP_sha256(), content),
            type,   ""};
  }

 private:
  std::vector<int> fds_;
};

const StopCheck kNeverStop = [] { return base::Error(); };

TEST(S3Client, PutsObjectsWithTheirHeadersAndKeysExactlyAsGiven) {
  S3Peer peer;
  Files dir;
  Client client(OptionsFor(peer));
  Connection connection(client);
  std::string big(3 * 1024 * 1024 + 7, 'x');
  std::vector<PutRequest> uploads = {
      dir.Upload("index.html", "<p>hi</p>", "text/html; charset=utf-8"),
      dir.Upload("a b/c+d%e~f.txt", "odd key"),
      dir.Upload("d\xC3\xA9j\xC3\xA0/vu.txt", "utf-8 key"),
      dir.Upload("big.bin", big, "application/octet-stream"),
      dir.Upload("empty.txt", ""),
  };
  uploads[0].cache_control = "max-age=300, public";
  for (const PutRequest& u : uploads) ASSERT_TRUE(connection.Put(u, kNeverStop).ok()) << u.key;

  std::vector<S3Object> objects = peer.List();
  ASSERT_EQ(objects.size(), uploads.size());
  std::map<std::string, S3Object> by_key;
  for (const S3Object& o : objects) by_key[o.key] = o;
  for (const PutRequest& u : uploads) {
    ASSERT_TRUE(by_key.contains(u.key)) << u.key;
    const S3Object& o = by_key[u.key];
    EXPECT_EQ(o.body_sha256, u.sha256) << u.key;
    EXPECT_EQ(o.content_type, u.content_type) << u.key;
    EXPECT_EQ(o.cache_control, u.cache_control) << u.key;
    EXPECT_EQ(static_cast<uint64_t>(o.size), u.size) << u.key;
  }
  EXPECT_EQ(by_key["big.bin"].etag, HexDigest(EVP_md5(), big));
}

TEST(S3Client, HeadReportsTheEtagOrAMissingObject) {
  S3Peer peer;
  Files dir;
  Client client(OptionsFor(peer));
  Connection connection(client);
  ASSERT_TRUE(connection.Put(dir.Upload("x/y.txt", "hello\n"), kNeverStop).ok());

  base::Result<HeadResult> found = connection.Head("site", "x/y.txt", kNeverStop);
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_TRUE(found->found);
  EXPECT_EQ(found->etag, "\"b1946ac92492d2347c6235b4d2611184\"");

  base::Result<HeadResult> missing = connection.Head("site", "nothing.txt", kNeverStop);
  ASSERT_TRUE(missing.ok()) << missing.error().message();
  EXPECT_FALSE(missing->found);
}

TEST(S3Client, VirtualHostAddressingPutsTheBucketInTheHostName) {
  S3Peer peer;
  Files dir;
  ClientOptions options = OptionsFor(peer, false);
  options.base_endpoint = "http://localhost:" + std::to_string(peer.port());
  Client client(options);
  EXPECT_EQ(client.ObjectUrl("site", "a b.html"),
            "http://site.localhost:" + std::to_string(peer.port()) + "/a%20b.html");
  Connection connection(client);
  ASSERT_TRUE(connection.Put(dir.Upload("a b.html", "v"), kNeverStop).ok());
  std::vector<S3Object> objects = peer.List();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].key, "a b.html");
}

TEST(S3Client, RefusedRequestsFailWithTheServiceErrorAndNoSecret) {
  S3Peer peer;
  Files dir;
  struct Case {
    std::string name;
    std::function<void(ClientOptions&)> change;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"wrong secret", [](ClientOptions& o) { o.secret_access_key = "wrong-secret-value"; },
       "HTTP 403: SignatureDoesNotMatch"},
      {"unknown key id", [](ClientOptions& o) { o.access_key_id = "AKIDOTHER"; },
       "HTTP 403: InvalidAccessKeyId"},
      {"other region", [](ClientOptions& o) { o.region = "eu-west-3"; },
       "HTTP 400: AuthorizationHeaderMalformed"},
  };
  for (const Case& c : cases) {
    ClientOptions options = OptionsFor(peer);
    c.change(options);
    Client client(options);
    Connection connection(client);
    base::Error err = connection.Put(dir.Upload("k.txt", "v"), kNeverStop);
    ASSERT_TRUE(err) << c.name;
    EXPECT_NE(err.message().find(c.expected), std::string::npos) << err.message();
    EXPECT_NE(err.message().find("PUT http://127.0.0.1:"), std::string::npos) << err.message();
    EXPECT_EQ(err.message().find(options.secret_access_key), std::string::npos);
    base::Result<HeadResult> head = connection.Head("site", "k.txt", kNeverStop);
    EXPECT_FALSE(head.ok()) << c.name;
  }
  EXPECT_TRUE(peer.List().empty());
}

TEST(S3Client, AClosedPortFailsWithAConnectionError) {
  int port;
  {
    S3Peer peer;
    port = peer.port();
  }
  Files dir;
  ClientOptions options;
  options.base_endpoint = "http://127.0.0.1:" + std::to_string(port);
  options.region = "us-east-1";
  options.access_key_id = "a";
  options.secret_access_key = "b";
  Client client(options);
  Connection connection(client);
  base::Error err = connection.Put(dir.Upload("k.txt", "v"), kNeverStop);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("Failed to connect"), std::string::npos) << err.message();
}

TEST(S3Client, AConnectionDroppedMidUploadIsAnError) {
  S3PeerOptions peer_options;
  peer_options.drop_put = "doomed";
  S3Peer peer(peer_options);
  Files dir;
  Client client(OptionsFor(peer));
  Connection connection(client);
  base::Error err = connection.Put(dir.Upload("doomed.bin", std::string(1 << 20, 'd')), kNeverStop);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("PUT http://"), std::string::npos) << err.message();
  // The connection stays usable for the next request.
  EXPECT_TRUE(connection.Put(dir.Upload("fine.txt", "ok"), kNeverStop).ok());
  std::vector<S3Object> objects = peer.List();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].key, "fine.txt");
}

TEST(S3Client, AStopCheckCancelsARequest) {
  S3Peer peer;
  Files dir;
  Client client(OptionsFor(peer));
  Connection connection(client);
  base::Error canceled = base::Error::New("canceled by the test");
  base::Error err = connection.Put(dir.Upload("k.txt", "v"), [&] { return canceled; });
  EXPECT_TRUE(err.Is(canceled)) << err.message();
}

TEST(S3Pool, RunsAtMostWorkersAtOnceAndEveryItemOnce) {
  ClientOptions options;
  options.base_endpoint = "http://127.0.0.1:9";
  Client client(options);
  std::atomic<int> running{0}, peak{0};
  std::vector<std::atomic<int>> seen(40);
  base::Error err =
      RunPool(seen.size(), 4, client, kNeverStop, [&](size_t i, Connection&, const StopCheck&) {
        int now = ++running;
        int p = peak.load();
        while (now > p && !peak.compare_exchange_weak(p, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++seen[i];
        --running;
        return base::Error();
      });
  EXPECT_TRUE(err.ok());
  EXPECT_LE(peak.load(), 4);
  for (auto& s : seen) EXPECT_EQ(s.load(), 1);
}

TEST(S3Pool, ReturnsTheFirstFailureLetsTasksInFlightFinishAndStartsNothingAfter) {
  ClientOptions options;
  options.base_endpoint = "http://127.0.0.1:9";
  Client client(options);
  base::Error boom = base::Error::New("put 3 failed");
  std::atomic<int> started{0}, finished{0};
  base::Error err = RunPool(100, 3, client, kNeverStop,
                            [&](size_t i, Connection&, const StopCheck&) -> base::Error {
                              ++started;
                              if (i == 3) return boom;
                              std::this_thread::sleep_for(std::chrono::milliseconds(20));
                              ++finished;
                              return {};
                            });
  EXPECT_TRUE(err.SameAs(boom)) << err.message();
  EXPECT_LT(started.load(), 10);
  EXPECT_EQ(finished.load(), started.load() - 1);
}

TEST(S3Pool, ReturnsTheCallersStopWhenNothingFailed) {
  ClientOptions options;
  options.base_endpoint = "http://127.0.0.1:9";
  Client client(options);
  base::Error canceled = base::Error::New("context canceled");
  std::atomic<bool> stop_now{false};
  base::Error err = RunPool(
      50, 2, client, [&] { return stop_now ? canceled : base::Error(); },
      [&](size_t i, Connection&, const StopCheck& stop) {
        if (i == 5) stop_now = true;
        return stop();
      });
  EXPECT_TRUE(err.SameAs(canceled)) << err.message();
}

TEST(S3Keys, EncodingAndEndpointForms) {
  EXPECT_EQ(EncodeKey("a b/c+d%e~f_g-h.i"), "a%20b/c%2Bd%25e~f_g-h.i");
  EXPECT_EQ(EncodeKey("d\xC3\xA9j\xC3\xA0"), "d%C3%A9j%C3%A0");
  EXPECT_EQ(BaseEndpoint("https://s3.example.com:9000/site?x=1#f"), "https://s3.example.com:9000");
  EXPECT_EQ(BaseEndpoint("http://user:pw@h:1/site"), "http://user:pw@h:1");
  // User information never reaches a request URL.
  ClientOptions options;
  options.base_endpoint = "http://user:pw@h:1";
  EXPECT_EQ(Client(options).ObjectUrl("b", "k"), "http://h:1/b/k");
}

}  // namespace
}  // namespace quolm::deployment::s3
