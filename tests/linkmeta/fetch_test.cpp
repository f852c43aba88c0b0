// Fetching against loopback servers: the user agent, status rules and composed errors, the
// time limit, redirects, body caps, user information, and the verified test of each kind of
// TLS certificate.
#include "linkmeta/fetch/fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "linkmeta/document.h"
#include "support/fixture_site.h"
#include "support/process.h"
#include "support/test_pki.h"

namespace quolm::linkmeta {
namespace {

using testing::FixtureSite;
using testing::WebResponse;

// One certificate authority for the whole binary, trusted through OpenSSL's standard variable.
const testing::TestPki& Pki() {
  // Held by pointers that are not deleted, so no destructor runs at exit and the certificate files
  // stay in place for every test.
  static testing::TempDir* dir = new testing::TempDir();
  // Runs once, on the first call. The variable must be set before the client loads its trusted
  // certificates, so a test has to call Pki() before its first TLS fetch.
  static const testing::TestPki* pki = [] {
    auto* made = new testing::TestPki(dir->path());
    setenv("SSL_CERT_FILE", made->ca_file().c_str(), 1);
    return made;
  }();
  return *pki;
}

// What one fetch leaves behind: its error, which tests as false on success, the page and the
// progress lines.
struct Fetched {
  base::Error err;
  fetch::Page page;
  std::string log;
};

// Fetches with no extra headers and with progress lines switched on. The timeout is in seconds.
Fetched Get(const std::string& href, int timeout = 10) {
  Fetched f;
  std::ostringstream log;
  f.err = fetch::GetHTML(fetch::Background(), href, {}, timeout, true, log, f.page);
  f.log = log.str();
  return f;
}

TEST(FetchTest, SendsTheUserAgentThenGivenHeaders) {
  FixtureSite site;
  site.Route("/", testing::WebServer::Html("<p>"));
  fetch::Page page;
  // Progress lines are switched off in this call, so the log has to stay empty.
  std::ostringstream log;
  ASSERT_FALSE(fetch::GetHTML(fetch::Background(), site.Url("/"), {{"x-trace", {"1", "2"}}}, 10,
                              false, log, page));
  auto requests = site.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headers["user-agent"],
            "QuolmGraph/0.22.3 (+https://github.com/quolm/quolmctl#readme)");
  // Two values given for one header are seen by the server as a single, comma-separated value.
  EXPECT_EQ(requests[0].headers["x-trace"], "1, 2");
  EXPECT_EQ(log.str(), "");
}

TEST(FetchTest, ClientAndServerErrorsComposeTheirLines) {
  FixtureSite site;
  WebResponse unavailable = testing::WebServer::Html("down");
  unavailable.status = 503;
  unavailable.reason = "Service Unavailable";
  site.Route("/busy", unavailable);
  // No route is set for this path, so the site answers 404. The error has the line "fetch error"
  // on top, while the log shows only the request and the status.
  Fetched missing = Get(site.Url("/missing"));
  EXPECT_EQ(missing.err.message(),
            "fetch error\nfetch \"" + site.Url("/missing") + "\" 404 Not Found");
  EXPECT_EQ(missing.log, "fetching \"" + site.Url("/missing") + "\" GET\nfetch \"" +
                             site.Url("/missing") + "\" 404 Not Found\n");
  Fetched busy = Get(site.Url("/busy"));
  EXPECT_EQ(busy.err.message(),
            "fetch error\nfetch \"" + site.Url("/busy") + "\" 503 Service Unavailable");
  // The composed text still carries the error kind, so callers can test for it without comparing
  // strings.
  EXPECT_TRUE(busy.err.Is(fetch::ErrFetch()));
}

TEST(FetchTest, ProgressLinesOfASuccessfulFetch) {
  FixtureSite site;
  site.Route("/", testing::WebServer::Html("<p>hello</p>"));
  Fetched f = Get(site.Url("/"));
  ASSERT_FALSE(f.err) << f.err.message();
  const std::string q = "\"" + site.Url("/") + "\"";
  // The size is that of the body: "<p>hello</p>" has 3 + 5 + 4 = 12 bytes.
  EXPECT_EQ(f.log, "fetching " + q + " GET\nfetch " + q + " 200 OK\nfetched " + q +
                       " text/html\nfetched " + q + " 12 bytes\n");
}

TEST(FetchTest, UnreachableHostsAndOtherSchemesFail) {
  Fetched refused = Get("http://127.0.0.1:1/");
  // Finding the text at position 0 means the message starts with it. What follows is the reason
  // for the failed connection, which is left open here.
  EXPECT_EQ(refused.err.message().rfind("fetch error\nGet \"http://127.0.0.1:1/\": ", 0), 0u)
      << refused.err.message();
  Fetched ftp = Get("ftp://127.0.0.1/x");
  EXPECT_EQ(ftp.err.message(),
            "fetch error\nGet \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"");
  // The space in the host and the broken percent escape make the URL unusable, so the log speaks
  // of a request error and not of a fetch.
  Fetched bad = Get("http://a b/%zz");
  EXPECT_TRUE(bad.err);
  EXPECT_NE(bad.log.find("request error"), std::string::npos);
}

TEST(FetchTest, TheTimeLimitHoldsForSilentAndDrippingServers) {
  FixtureSite site;
  WebResponse silent;
  silent.mode = WebResponse::Mode::kNeverAnswer;
  site.Route("/silent", silent);
  WebResponse drip = testing::WebServer::Html(std::string(100, 'x'));
  drip.mode = WebResponse::Mode::kDrip;
  site.Route("/drip", drip);
  // The limit covers the whole fetch. A dripping server keeps sending, so a limit on idle time
  // alone would start again with each piece and might not end the fetch.
  for (const char* path : {"/silent", "/drip"}) {
    auto start = std::chrono::steady_clock::now();
    Fetched f = Get(site.Url(path), 2);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(f.err) << path;
    EXPECT_NE(f.err.message().find("timed out"), std::string::npos) << f.err.message();
    EXPECT_LT(seconds, 8) << path;  // a hang would run into the test's own timeout
  }
  // The drip's headers arrived: the failure is reading the body.
  Fetched f = Get(site.Url("/drip"), 1);
  EXPECT_NE(f.log.find("read error: Get "), std::string::npos) << f.log;
}

TEST(FetchTest, RedirectsAreFollowedUpToTenAndOnlyToHttp) {
  FixtureSite site;
  site.Route("/", testing::WebServer::Html("<p>home"));
  site.Route("/moved", testing::WebServer::Redirect(301, "/"));
  site.Route("/loop", testing::WebServer::Redirect(302, "/loop"));
  site.Route("/ftp", testing::WebServer::Redirect(302, "ftp://127.0.0.1/file"));
  site.Route("/file", testing::WebServer::Redirect(302, "file:///etc/passwd"));
  // Each hop leads to the next, from /hop0 up to /hop10, which leads to the page at /hop11.
  // Starting at /hop1 takes ten redirects and is allowed; starting at /hop0 takes eleven and
  // fails.
  for (int i = 0; i < 11; ++i) {
    site.Route("/hop" + std::to_string(i),
               testing::WebServer::Redirect(302, "/hop" + std::to_string(i + 1)));
  }
  site.Route("/hop11", testing::WebServer::Html("<p>at the end"));
  Fetched moved = Get(site.Url("/moved"));
  EXPECT_FALSE(moved.err);
  // The page reports the address it was finally read from, not the one asked for.
  EXPECT_EQ(moved.page.response.final_url, site.Url("/"));
  EXPECT_FALSE(Get(site.Url("/hop1")).err);  // ten redirects
  Fetched eleven = Get(site.Url("/hop0"));
  EXPECT_NE(eleven.err.message().find("stopped after 10 redirects"), std::string::npos);
  Fetched loop = Get(site.Url("/loop"));
  EXPECT_NE(loop.err.message().find("stopped after 10 redirects"), std::string::npos)
      << loop.err.message();
  // The scheme is checked on redirects too, so that a web page cannot send the client to a local
  // file.
  for (const char* path : {"/ftp", "/file"}) {
    Fetched f = Get(site.Url(path));
    EXPECT_NE(f.err.message().find("redirect to a scheme other than http or https refused"),
              std::string::npos)
        << f.err.message();
  }
}

// 64 MB of zeros, gzip-compressed to about 64 KB.
std::string GzipBomb() {
  // 67108864 is 64 * 1024 * 1024. The shell returns the exit code of the last command in the pipe,
  // so the check below sees a failure of gzip, not one of head.
  testing::ProcessResult r =
      testing::RunProcess("/bin/sh", {"-c", "head -c 67108864 /dev/zero | gzip -9"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

TEST(FetchTest, BodiesAreCappedAlsoAfterDecompression) {
  FixtureSite site;
  // One byte over the limit fails, while "/fits" below has exactly the limit, 10485760 bytes or 10
  // * 1024 * 1024, and passes.
  site.Route("/big", testing::WebServer::Html(std::string(fetch::kMaxBodyBytes + 1, 'a')));
  WebResponse bomb = testing::WebServer::Html(GzipBomb());
  // This header makes the client decompress the body. What travels is far below the limit, so the
  // cap must count the bytes that come out of decompression.
  bomb.headers.emplace_back("Content-Encoding", "gzip");
  site.Route("/bomb", bomb);
  site.Route("/fits", testing::WebServer::Html(std::string(fetch::kMaxBodyBytes, 'a')));
  for (const char* path : {"/big", "/bomb"}) {
    Fetched f = Get(site.Url(path));
    EXPECT_NE(f.err.message().find("response body larger than 10485760 bytes"), std::string::npos)
        << path << ": " << f.err.message();
    EXPECT_NE(f.log.find("read error"), std::string::npos);
  }
  // Makes sure the bomb is small as sent, under 200 * 1024 bytes, so that its failure above can
  // only come from its decompressed size.
  EXPECT_LT(bomb.body.size(), 200u << 10);
  EXPECT_FALSE(Get(site.Url("/fits")).err);
}

TEST(FetchTest, UserInformationIsSentButNeverShown) {
  FixtureSite site;
  site.Route("/", testing::WebServer::Html("<title>T</title>"));
  const std::string origin = site.Origin();
  const std::string href = "http://alice:s3cret@" + origin.substr(7) + "/p";
  std::ostringstream log;
  Document doc(href);
  ScrapeSettings s;
  s.verbose = true;
  s.writer = &log;
  base::Error err = doc.Download(s);
  EXPECT_TRUE(err);  // /p is missing
  EXPECT_EQ(err.message().find("s3cret"), std::string::npos) << err.message();
  EXPECT_EQ(err.message().find("alice"), std::string::npos);
  EXPECT_EQ(log.str().find("s3cret"), std::string::npos) << log.str();
  auto requests = site.Requests();
  ASSERT_FALSE(requests.empty());
  // The server still gets the credentials, in the header for Basic authentication, although
  // neither the error nor the log shows them.
  EXPECT_EQ(requests[0].headers["authorization"], "Basic YWxpY2U6czNjcmV0");
}

struct TlsCase {
  const char* name;
  // A pointer to a member, so the table of cases can be built without a TestPki; the test applies
  // it to Pki() when it runs.
  const testing::TestCertificate testing::TestPki::*certificate;
  // Kept apart from the reason, because a certificate close to its end is still fetched but not
  // verified.
  bool fetched;
  const char* reason;  // empty: verified
};

class VerifiedTest : public ::testing::TestWithParam<TlsCase> {};

TEST_P(VerifiedTest, EachCertificateGivesItsLineAndFlag) {
  const TlsCase& c = GetParam();
  // Calling Pki() here also sets the trusted authority before the download below starts.
  FixtureSite site(&(Pki().*c.certificate));
  site.Route("/", testing::WebServer::Html("<title>Home</title>"));
  Document doc(site.Url("/"));
  std::ostringstream log;
  ScrapeSettings s;
  s.verbose = true;
  s.writer = &log;
  base::Error err = doc.Download(s);
  // An error tests as true, so its negation says whether the page was fetched.
  EXPECT_EQ(!err, c.fetched) << err.message();
  const std::string q = "\"" + site.Url("/") + "\"";
  const std::string line = std::string(c.reason).empty()
                               ? "fetch " + q + " verified\n"
                               : "fetch " + q + " not verified (" + c.reason + ")\n";
  EXPECT_NE(log.str().find(line), std::string::npos) << log.str();
  EXPECT_EQ(doc.verified, std::string(c.reason).empty());
  // A refused certificate ends the download in an error as well as giving the line in the log.
  if (!c.fetched) {
    EXPECT_NE(err.message().find("SSL certificate problem"), std::string::npos);
  }
}

// Only "good" has an empty reason and so expects the verified flag. The last argument names each
// test after its case; GoogleTest needs such names to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Certificates, VerifiedTest,
    ::testing::Values(
        TlsCase{"good", &testing::TestPki::good, true, ""},
        TlsCase{"expiring", &testing::TestPki::expiring_in_10_days, true,
                "certificate expires in 10 days"},
        TlsCase{"expired", &testing::TestPki::expired, false, "invalid certificate chain"},
        TlsCase{"self_signed", &testing::TestPki::self_signed, false, "invalid certificate chain"},
        TlsCase{"rsa1024", &testing::TestPki::rsa1024, false, "public key strength"},
        TlsCase{"sha1", &testing::TestPki::sha1, false, "certificate algorithm"}),
    [](const auto& info) { return std::string(info.param.name); });

// The certificate is good and the download succeeds, yet the flag stays false, because the page
// came from another address than the root asked for.
TEST(VerifiedRedirectTest, ARedirectFromTheRootIsNotVerified) {
  FixtureSite site(&Pki().good);
  site.Route("/", testing::WebServer::Redirect(302, "/home/"));
  site.Route("/home/", testing::WebServer::Html("<title>Home</title>"));
  Document doc(site.Url("/"));
  std::ostringstream log;
  ScrapeSettings s;
  s.verbose = true;
  s.writer = &log;
  ASSERT_FALSE(doc.Download(s));
  EXPECT_FALSE(doc.verified);
  EXPECT_NE(log.str().find("fetch \"" + site.Url("/") + "\" not verified (redirected to \"" +
                           site.Url("/home/") + "\")\n"),
            std::string::npos)
      << log.str();
}

// Without TLS there is no certificate to check: the download succeeds, and the log gives the
// reason.
TEST(VerifiedRedirectTest, PlainHttpIsNotVerified) {
  FixtureSite site;
  site.Route("/", testing::WebServer::Html("<title>Home</title>"));
  Document doc(site.Url("/"));
  std::ostringstream log;
  ScrapeSettings s;
  s.verbose = true;
  s.writer = &log;
  ASSERT_FALSE(doc.Download(s));
  EXPECT_NE(log.str().find("not verified (no TLS)\n"), std::string::npos);
}

}  // namespace
}  // namespace quolm::linkmeta
