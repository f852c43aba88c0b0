// End-to-end behaviour of `quolmctl dev server`: the real binary serving a fixture website on a
// free loopback port, its scan and rebuild loop, the static file handler, refusals of paths
// outside the build, bad input and shutdown by signal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/background.h"
#include "support/browser.h"
#include "support/e2e.h"
#include "support/http.h"
#include "support/process.h"

namespace quolm {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing::BackgroundProcess;
using testing::Contains;
using testing::FreeLoopbackPort;
using testing::HttpGet;
using testing::HttpRaw;
using testing::ReadFileOrDie;
using testing::TempDir;
using testing::WriteFile;

const std::string kSites = std::string(QUOLM_TEST_FIXTURES) + "/sites";
// Builds run on a busy machine: waits are long, but they end as soon as the line appears.
constexpr seconds kWait(90);

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t i = text.find(part); i != std::string::npos; i = text.find(part, i + 1)) ++n;
  return n;
}

// The peak resident memory (VmHWM, in KB) of the running process whose command line holds
// `marker`, or -1 when there is none.
int64_t PeakMemoryKb(const std::string& marker) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
    std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (!Contains(args, marker) || !Contains(args, "dev")) continue;
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    }
  }
  return -1;
}

// A connection to 127.0.0.1:`port` that has sent `request` (whole, with its empty line).
int SendRaw(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads from `fd` until `text` arrived, the peer closed or `timeout` passed; what was read.
std::string ReadUntil(int fd, const std::string& text, std::chrono::milliseconds timeout) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Contains(got, text)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// A copy of a fixture website served by a running `dev server`.
class DevServer {
 public:
  // `prepare` changes the copy of the fixture before the server starts.
  explicit DevServer(const std::string& fixture, std::vector<std::string> extra = {},
                     const std::function<void(const std::string& root)>& prepare = nullptr)
      : root_(dir_.Join("site")), port_(FreeLoopbackPort()) {
    fs::copy(kSites + "/" + fixture, root_, fs::copy_options::recursive);
    if (prepare) prepare(root_);
    std::vector<std::string> args{
        "dev",    "server",    "-c",     root_ + "/site.yaml", "--id", "dev",
        "--host", "127.0.0.1", "--port", std::to_string(port_)};
    args.insert(args.end(), extra.begin(), extra.end());
    process_ = testing::StartQuolmctl(args);
  }

  // Waits for the listening line and the first build.
  void WaitForFirstBuild() {
    ASSERT_TRUE(
        process_->WaitForOutput("Listening on 127.0.0.1:" + std::to_string(port_) + "...", kWait))
        << process_->Output();
    // The reload event of the first build is published before the line that ends its summary.
    WaitForRebuild();
  }

  // Waits for the next rebuild after the last one seen to end (by default: the build, the
  // removal of stale files and the reload event, which come before the empty line that
  // follows the summary); returns the output it added.
  std::string WaitForRebuild(const std::string& ending = "build \"dev\" completed") {
    EXPECT_TRUE(process_->WaitForOutput(ending, kWait, mark_)) << process_->Output();
    std::string out = process_->Output();
    size_t end = out.find(ending, mark_);
    end = end == std::string::npos ? out.size() : end + ending.size();
    if (ending == "build \"dev\" completed") {
      EXPECT_TRUE(process_->WaitForOutput("ms\n\n", kWait, end)) << process_->Output();
      out = process_->Output();
      size_t total = out.find("ms\n\n", end);
      end = total == std::string::npos ? out.size() : total + 4;
    }
    std::string part = out.substr(mark_, end - mark_);
    mark_ = end;
    return part;
  }

  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }
  std::string Output(const std::string& rel) const { return root_ + "/builds/dev/" + rel; }
  int port() const { return port_; }
  BackgroundProcess& process() { return *process_; }

 private:
  TempDir dir_;
  std::string root_;
  int port_;
  std::unique_ptr<BackgroundProcess> process_;
  size_t mark_ = 0;
};

TEST(DevServer, BuildsServesAndRebuildsOnEveryKindOfChange) {
  DevServer server("minimal", {"--interval", "1"});
  server.WaitForFirstBuild();
  std::string first = server.process().Output();
  // Every file of the website is added on the first tick (five files: the plural).
  EXPECT_EQ(Count(first, " added\n"), 5u) << first;
  EXPECT_TRUE(Contains(first, "\nfile " + server.Path("content/index.md") + " added\n")) << first;
  EXPECT_TRUE(Contains(first, "\n5 changes detected, refreshing build...\n\n")) << first;

  auto home = HttpGet(server.port(), "/");
  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(home.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_TRUE(Contains(home.body, "The home page.")) << home.body;
  // The generation may still be 0: the build's summary is printed before it is counted.
  EXPECT_TRUE(Contains(home.body, "<script src=\"/__quolm/reload.js\" data-generation=\""))
      << home.body;
  // The reload script's tag is added while serving, never written into the build.
  EXPECT_FALSE(Contains(ReadFileOrDie(server.Output("index.html")), "/__quolm/"));
  EXPECT_FALSE(fs::exists(server.Output("__quolm")));
  EXPECT_TRUE(server.process().WaitForOutput("GET   / (127.0.0.1:", kWait));

  // One edit: one updated line, the singular change line, the new text served.
  WriteFile(server.Path("content/about/index.md"), "---\ntitle: About\n---\nEdited about.\n");
  std::string rebuild = server.WaitForRebuild();
  EXPECT_TRUE(Contains(rebuild, "\nfile " + server.Path("content/about/index.md") + " updated\n"))
      << rebuild;
  EXPECT_TRUE(Contains(rebuild, "\n1 change detected, refreshing build...\n\n")) << rebuild;
  EXPECT_TRUE(Contains(HttpGet(server.port(), "/about/").body, "Edited about."));

  // Same size, modification time set into the past (a restored copy): still seen.
  WriteFile(server.Path("content/about/index.md"), "---\ntitle: About\n---\nEdited again.\n");
  utimbuf old{1000000000, 1000000000};
  ASSERT_EQ(utime(server.Path("content/about/index.md").c_str(), &old), 0);
  rebuild = server.WaitForRebuild();
  EXPECT_TRUE(Contains(rebuild, "content/about/index.md updated\n")) << rebuild;
  EXPECT_TRUE(Contains(HttpGet(server.port(), "/about/").body, "Edited again."));

  // A top-level hidden file and the builds directory never count; a hidden file deeper does.
  WriteFile(server.Path(".git/HEAD"), "ref: refs/heads/main\n");
  WriteFile(server.Path("builds/other/index.html"), "x");
  WriteFile(server.Path("content/.draft.md"), "---\ntitle: Draft\n---\nDraft.\n");
  rebuild = server.WaitForRebuild();
  EXPECT_TRUE(Contains(rebuild, "content/.draft.md added\n")) << rebuild;
  EXPECT_FALSE(Contains(rebuild, ".git/HEAD")) << rebuild;
  EXPECT_FALSE(Contains(rebuild, "builds/other")) << rebuild;

  // A deleted page triggers a rebuild, and its page is no longer served.
  fs::remove(server.Path("content/about/index.md"));
  rebuild = server.WaitForRebuild();
  EXPECT_TRUE(Contains(rebuild, "\nfile " + server.Path("content/about/index.md") + " removed\n"))
      << rebuild;
  EXPECT_EQ(HttpGet(server.port(), "/about/").status, 404);
  EXPECT_FALSE(fs::exists(server.Output("about")));

  server.process().Signal(SIGTERM);
  EXPECT_EQ(server.process().Wait(kWait), 0);
  EXPECT_TRUE(Contains(server.process().Output(), "Shutting down...\n"));
}

// Stops the server and builds the same website afresh with a new server on the same address
// (the base URL is part of the output), under the build id "fresh"; expects the tree the
// stopped server left to equal the fresh one, file for file and byte for byte.
void ExpectEqualsFreshBuild(DevServer& server, const std::string& when) {
  SCOPED_TRACE(when);
  auto after_edits = testing::ReadTree(server.Output(""));
  server.process().Signal(SIGTERM);
  ASSERT_EQ(server.process().Wait(kWait), 0);
  fs::remove_all(server.Path("builds/fresh"));
  auto fresh =
      testing::StartQuolmctl({"dev", "server", "-c", server.Path("site.yaml"), "--id", "fresh",
                              "--host", "127.0.0.1", "--port", std::to_string(server.port())});
  ASSERT_TRUE(fresh->WaitForOutput("build \"fresh\" completed", kWait)) << fresh->Output();
  ASSERT_TRUE(
      fresh->WaitForOutput("ms\n\n", kWait, fresh->Output().find("build \"fresh\" completed")));
  fresh->Signal(SIGTERM);
  ASSERT_EQ(fresh->Wait(kWait), 0);
  auto fresh_tree = testing::ReadTree(server.Path("builds/fresh"));
  EXPECT_EQ(testing::Keys(after_edits), testing::Keys(fresh_tree));
  for (const auto& [path, content] : fresh_tree) {
    if (after_edits.contains(path)) {
      EXPECT_EQ(after_edits[path], content) << path;
    }
  }
}

TEST(DevServer, OutputAfterASequenceOfEditsEqualsAFreshBuild) {
  DevServer server("blog", {"--interval", "1"});
  server.WaitForFirstBuild();
  // Edit a post, add one, delete one (with its tag's only use), move a static file.
  std::string post = server.Path("content/blog/second-post/index.md");
  WriteFile(post, ReadFileOrDie(post) + "\nAn added paragraph.\n");
  server.WaitForRebuild();
  WriteFile(server.Path("content/blog/new-post/index.md"),
            "---\ntitle: New post\ntags: [fresh]\n---\nNew.\n");
  server.WaitForRebuild();
  fs::remove_all(server.Path("content/blog/third-post"));
  fs::rename(server.Path("static/js/site.js"), server.Path("static/js/app.js"));
  std::string rebuild = server.WaitForRebuild();
  EXPECT_FALSE(fs::exists(server.Output("blog/third-post.html"))) << rebuild;
  EXPECT_TRUE(fs::exists(server.Output("blog/new-post/index.html"))) << rebuild;
  ExpectEqualsFreshBuild(server, "after an edit, a new page, a deletion and a moved file");
}

// Edits of pages alone render only the pages that show them: the page itself, the feed and
// tag pages that list it before or after the edit. The blog's computed data counts every page,
// so here its figures are plain data.
TEST(DevServer, PageEditsRenderOnlyWhatShowsThemAndEqualAFreshBuild) {
  DevServer server("blog", {"--interval", "1"}, [](const std::string& root) {
    fs::remove(root + "/data/stats.js");
    WriteFile(root + "/data/stats.yaml", "pages: 9\nnav_links: 2\n");
  });
  server.WaitForFirstBuild();
  auto edit = [&](const std::string& rel, const std::string& from, const std::string& to) {
    std::string text = ReadFileOrDie(server.Path(rel));
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << rel << " lacks " << from;
    WriteFile(server.Path(rel), text.replace(at, from.size(), to));
  };
  auto written = [](const std::string& log, const std::string& rel) {
    return Contains(log, " bytes to dev/" + rel + "\n");
  };

  // Whole rebuilds first: a new tag, a new page, a deleted page, a layout change. They copy
  // the assets again, which an edit of pages alone never does.
  edit("content/blog/second-post/index.md", "tags: [news, code]", "tags: [news, code, extra]");
  std::string log = server.WaitForRebuild();
  EXPECT_TRUE(Contains(log, "copying ")) << log;
  EXPECT_TRUE(written(log, "tags/extra/index.html")) << log;
  WriteFile(server.Path("content/blog/fourth-post/index.md"),
            "---\ntitle: Fourth post\ncreated_at: 2025-05-02T08:00:00Z\ntags: [travel]\n---\n"
            "Four.\n");
  server.WaitForRebuild();
  fs::remove_all(server.Path("content/blog/third-post"));
  server.WaitForRebuild();
  edit("layouts/default.html", "<main>", "<main class=\"edited\">");
  log = server.WaitForRebuild();
  EXPECT_TRUE(Contains(log, "copying ")) << log;
  EXPECT_TRUE(Contains(ReadFileOrDie(server.Output("about/index.html")), "class=\"edited\""));

  // A body edit: the post, the blog's feed page and the post's tag pages, with their feeds.
  edit("content/blog/second-post/index.md", "Comparing values", "Comparing two values");
  log = server.WaitForRebuild();
  EXPECT_FALSE(Contains(log, "copying ")) << log;
  for (const char* rel : {"blog/second-post/index.html", "blog/index.html", "blog/atom.xml",
                          "tags/news/index.html", "tags/code/atom.xml", "tags/extra/index.html"}) {
    EXPECT_TRUE(written(log, rel)) << rel << "\n" << log;
  }
  for (const char* rel : {"index.html", "about/index.html", "blog/first-post/index.html",
                          "tags/travel/index.html", "tags/travel/atom.xml"}) {
    EXPECT_FALSE(written(log, rel)) << rel << "\n" << log;
  }
  EXPECT_TRUE(Contains(HttpGet(server.port(), "/blog/second-post/").body, "Comparing two values"));

  // Listed again, and newer than every other post: feeds gain it at their head.
  edit("content/blog/unlisted-post/index.md", "unlisted: true\n", "");
  server.WaitForRebuild();
  edit("content/blog/fourth-post/index.md", "created_at: 2025-05-02T08:00:00Z",
       "created_at: 2026-01-01T08:00:00Z");
  log = server.WaitForRebuild();
  EXPECT_FALSE(Contains(log, "copying ")) << log;
  EXPECT_TRUE(written(log, "blog/atom.xml")) << log;

  // Tags moved between existing tags: the tag pages of both sides. Last, so that no later
  // edit renders the old side's tag page again before the comparison.
  edit("content/blog/first-post/index.md", "tags: [news, travel]", "tags: [code, travel]");
  log = server.WaitForRebuild();
  EXPECT_FALSE(Contains(log, "copying ")) << log;
  for (const char* rel : {"tags/news/index.html", "tags/code/index.html", "tags/travel/atom.xml"}) {
    EXPECT_TRUE(written(log, rel)) << rel << "\n" << log;
  }
  EXPECT_FALSE(written(log, "blog/second-post/index.html")) << log;

  ExpectEqualsFreshBuild(server, "after edits of pages alone");
}

TEST(DevServer, StaticFileHandlerAnswersEachKindOfPath) {
  DevServer server("blog", {"--interval", "1"});
  server.WaitForFirstBuild();
  struct Case {
    std::string target;
    int status;
    std::string location_or_type;
  };
  const Case cases[] = {
      {"/blog", 301, "/blog/"},
      {"/blog?x=1", 301, "/blog/?x=1"},
      {"/blog/index.html", 301, "/blog/"},
      {"/index.html", 301, "/"},
      {"//evil.example/index.html", 301, "/evil.example/"},
      {"/blog/", 200, "text/html; charset=utf-8"},
      {"/css/style.css", 200, "text/css; charset=utf-8"},
      {"/favicon.png", 200, "image/png"},
      {"/no/such/page/", 404, ""},
      {"/css/style.css/", 404, ""},
  };
  for (const auto& c : cases) {
    auto r = HttpGet(server.port(), c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    std::string header = c.status == 301 ? "location" : "content-type";
    if (c.status != 404) {
      EXPECT_EQ(r.headers[header], c.location_or_type) << c.target;
    }
  }
  // A directory without index.html is listed, with the reload script.
  auto listing = HttpGet(server.port(), "/css/");
  EXPECT_EQ(listing.status, 200);
  EXPECT_TRUE(Contains(listing.body, "<a href=\"./style.css\">style.css</a>")) << listing.body;
  EXPECT_TRUE(Contains(listing.body, "/__quolm/reload.js")) << listing.body;
  // Without an extension the type comes from the content.
  WriteFile(server.Output("raw-png"), std::string("\x89PNG\r\n\x1A\n", 8) + "data");
  EXPECT_EQ(HttpGet(server.port(), "/raw-png").headers["content-type"], "image/png");
}

TEST(DevServer, RefusesEveryPathOutsideTheBuildDirectory) {
  DevServer server("minimal", {"--interval", "1"});
  server.WaitForFirstBuild();
  fs::create_symlink(server.Path("site.yaml"), server.Output("escape.yaml"));
  fs::create_directory_symlink(server.Path("content"), server.Output("escape-dir"));
  fs::create_symlink("index.html", server.Output("inside.html"));
  for (const std::string target :
       {"/../site.yaml", "/%2e%2e/site.yaml", "/%2E%2E/site.yaml", "/..%2fsite.yaml",
        "/x/..%2f..%2fsite.yaml", "/%2e%2e%2f%2e%2e%2fsite.yaml", "/..\\site.yaml",
        "/x%5c..%5c..%5csite.yaml", "/escape.yaml", "/escape-dir/index.md", "/escape-dir/",
        "/index.html%00.txt"}) {
    auto r = HttpGet(server.port(), target);
    EXPECT_TRUE(r.status == 403 || r.status == 404 || r.status == 400) << target << " " << r.status;
    EXPECT_FALSE(Contains(r.body, "Minimal site")) << target;
    EXPECT_FALSE(Contains(r.body, "The home page.")) << target;
  }
  EXPECT_EQ(HttpGet(server.port(), "/inside.html").status, 200);
}

TEST(DevServer, BadInputNeverStopsTheServer) {
  DevServer server("minimal", {"--interval", "1"});
  server.WaitForFirstBuild();
  int port = server.port();
  std::string host = "\r\nHost: 127.0.0.1:" + std::to_string(port);
  // Huge headers, an unknown method, a method the server does not serve.
  auto huge = HttpRaw(port, "GET / HTTP/1.1" + host + "\r\nX-Big: " + std::string(1 << 20, 'a'));
  EXPECT_TRUE(huge.status == 0 || (huge.status >= 400 && huge.status < 500)) << huge.status;
  auto many = "GET / HTTP/1.1" + host;
  for (int i = 0; i < 5000; ++i) many += "\r\nX-H" + std::to_string(i) + ": v";
  auto many_headers = HttpRaw(port, many);
  EXPECT_EQ(many_headers.status, 431);
  EXPECT_GE(HttpRaw(port, "BREW / HTTP/1.1" + host).status, 400);
  auto post = HttpRaw(port, "POST / HTTP/1.1" + host + "\r\nContent-Length: 3", "abc");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.headers["allow"], "GET, HEAD");

  // Slow clients that never finish their request do not hold up the others.
  std::vector<int> slow;
  for (int i = 0; i < 16; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_GT(send(fd, "GET / HT", 8, MSG_NOSIGNAL), 0);
    slow.push_back(fd);
  }
  EXPECT_EQ(HttpGet(port, "/").status, 200);
  for (int fd : slow) close(fd);

  // A website that stops loading: the error is printed, the next good edit rebuilds.
  std::string good = ReadFileOrDie(server.Path("site.yaml"));
  WriteFile(server.Path("site.yaml"), "title: [unclosed\n");
  std::string failed = server.WaitForRebuild("refreshing build...\n\n");
  EXPECT_TRUE(server.process().WaitForOutput("yaml", kWait)) << server.process().Output();
  EXPECT_EQ(HttpGet(port, "/").status, 200);
  WriteFile(server.Path("site.yaml"), good + "\n");
  server.WaitForRebuild();

  // The build directory disappears while serving: not found, until the next build.
  fs::remove_all(server.Output(""));
  EXPECT_EQ(HttpGet(port, "/").status, 404);
  WriteFile(server.Path("content/index.md"), "---\ntitle: Home\n---\nBack again.\n");
  server.WaitForRebuild();
  EXPECT_TRUE(Contains(HttpGet(port, "/").body, "Back again."));

  server.process().Signal(SIGINT);
  EXPECT_EQ(server.process().Wait(kWait), 0);
  EXPECT_TRUE(Contains(server.process().Output(), "Shutting down...\n"));
}

TEST(DevServer, AnswersRangesAndEndsEveryResponse) {
  DevServer server("minimal");
  server.WaitForFirstBuild();
  WriteFile(server.Output("empty.ico"), "");
  WriteFile(server.Output("ten.txt"), "0123456789");
  struct Case {
    std::string method, target, range;
    int status;
    std::string length, content_range, body;
  } cases[] = {
      {"GET", "/empty.ico", "", 200, "0", "", ""},
      {"HEAD", "/empty.ico", "", 200, "0", "", ""},
      {"GET", "/empty.ico", "bytes=0-", 416, "", "bytes */0", ""},
      {"GET", "/empty.ico", "bytes=-1", 416, "", "bytes */0", ""},
      {"HEAD", "/empty.ico", "bytes=0-0", 200, "0", "", ""},
      {"GET", "/ten.txt", "", 200, "10", "", "0123456789"},
      {"HEAD", "/ten.txt", "", 200, "10", "", ""},
      {"HEAD", "/ten.txt", "bytes=2-4", 200, "10", "", ""},
      {"GET", "/ten.txt", "bytes=2-4", 206, "3", "bytes 2-4/10", "234"},
      {"GET", "/ten.txt", "bytes=-3", 206, "3", "bytes 7-9/10", "789"},
      {"GET", "/ten.txt", "bytes=8-100", 206, "2", "bytes 8-9/10", "89"},
      {"GET", "/ten.txt", "bytes=10-", 416, "", "bytes */10", ""},
      {"GET", "/ten.txt", "bytes=0-99999999999999999999999", 200, "10", "", "0123456789"},
      {"GET", "/ten.txt", "bytes=0-1,4-5", 200, "10", "", "0123456789"},
      {"GET", "/ten.txt", "lines=1-2", 200, "10", "", "0123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.range);
    std::string head =
        c.method + " " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port());
    if (!c.range.empty()) head += "\r\nRange: " + c.range;
    // Every answer ends by itself: its length is announced and sent.
    auto r = HttpRaw(server.port(), head, "", 10000);
    EXPECT_EQ(r.status, c.status);
    if (!c.length.empty()) {
      EXPECT_EQ(r.headers["content-length"], c.length);
    }
    EXPECT_EQ(r.headers["content-range"], c.content_range);
    if (c.status != 416) {
      EXPECT_EQ(r.body, c.body);
    }
  }
  EXPECT_EQ(HttpGet(server.port(), "/").status, 200);
}

TEST(DevServer, StreamsFilesWithoutHoldingThemInMemory) {
  DevServer server("minimal");
  server.WaitForFirstBuild();
  constexpr int64_t kGiB = int64_t{1} << 30;
  { std::ofstream(server.Output("big.bin")); }
  fs::resize_file(server.Output("big.bin"), kGiB);  // sparse: no disk space
  // HTML past the bound for the reload tag goes out unchanged; smaller HTML gets the tag.
  std::string big_html = "<html><body>" + std::string(9 << 20, 'x') + "</body></html>";
  WriteFile(server.Output("big.html"), big_html);
  int64_t before = PeakMemoryKb(server.Path("site.yaml"));
  ASSERT_GT(before, 0);
  std::vector<std::thread> heads;
  std::vector<testing::HttpResponse> answers(4);
  for (int i = 0; i < 4; ++i) {
    heads.emplace_back([&, i] {
      answers[i] = HttpRaw(server.port(), "HEAD /big.bin HTTP/1.1\r\nHost: 127.0.0.1:" +
                                              std::to_string(server.port()));
    });
  }
  for (auto& t : heads) t.join();
  for (const auto& a : answers) {
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.headers.at("content-length"), std::to_string(kGiB));
  }
  auto tail = HttpRaw(server.port(), "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1:" +
                                         std::to_string(server.port()) + "\r\nRange: bytes=-16");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.headers["content-range"], "bytes " + std::to_string(kGiB - 16) + "-" +
                                               std::to_string(kGiB - 1) + "/" +
                                               std::to_string(kGiB));
  EXPECT_EQ(tail.body, std::string(16, '\0'));
  auto html = HttpGet(server.port(), "/big.html");
  EXPECT_EQ(html.headers["content-length"], std::to_string(big_html.size()));
  EXPECT_TRUE(html.body == big_html) << "the large page was changed";
  int64_t after = PeakMemoryKb(server.Path("site.yaml"));
  EXPECT_LT(after - before, 128 * 1024) << "peak memory grew from " << before << " KB to " << after;
}

TEST(DevServer, OpenEventStreamsHoldNoThreadEach) {
  DevServer server("minimal");
  server.WaitForFirstBuild();
  std::string request =
      "GET /__quolm/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
      "\r\n\r\n";
  std::vector<int> streams;
  for (int i = 0; i < 100; ++i) {
    int fd = SendRaw(server.port(), request);
    ASSERT_GE(fd, 0);
    streams.push_back(fd);
  }
  // Each stream sends the current state at once, as JSON under a fixed event name.
  for (int fd : streams) {
    std::string got = ReadUntil(fd, "\n\n", kWait);
    ASSERT_TRUE(Contains(got, "event: reload\r\ndata: {\"generation\":1,") ||
                Contains(got, "event: reload\ndata: {\"generation\":1,"))
        << got;
  }
  // Page requests are answered while they stay open, and a rebuild reaches every stream.
  EXPECT_EQ(HttpRaw(server.port(),
                    "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()), "", 30000)
                .status,
            200);
  WriteFile(server.Path("content/index.md"), "---\ntitle: Home\n---\nAgain.\n");
  server.WaitForRebuild();
  for (int fd : streams) {
    EXPECT_TRUE(Contains(ReadUntil(fd, "\"generation\":2,", kWait), "\"generation\":2,"));
  }
  // The server ends with streams open.
  server.process().Signal(SIGTERM);
  EXPECT_EQ(server.process().Wait(kWait), 0);
  for (int fd : streams) close(fd);
}

TEST(DevServer, RefusesRequestsForOtherHostNames) {
  DevServer server("minimal");
  server.WaitForFirstBuild();
  std::string port = std::to_string(server.port());
  struct Case {
    std::string head;
    int status;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port, 200},
      {"GET / HTTP/1.1\r\nHost: localhost:" + port, 200},
      {"GET / HTTP/1.1\r\nHost: [::1]:" + port, 200},
      {"GET / HTTP/1.1\r\nHost: attacker.example:" + port, 403},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1", 403},
      {"GET /__quolm/events HTTP/1.1\r\nHost: attacker.example:" + port, 403},
      {"GET / HTTP/1.0", 403},
  };
  for (const auto& c : cases) {
    auto r = HttpRaw(server.port(), c.head, "", 10000);
    EXPECT_EQ(r.status, c.status) << c.head;
    if (c.status == 403) {
      EXPECT_FALSE(Contains(r.body, "The home page.")) << c.head;
    }
  }
}

TEST(DevServer, BoundsWhatEachConnectionMayCost) {
  DevServer server("minimal");
  server.WaitForFirstBuild();
  int port = server.port();
  int64_t before = PeakMemoryKb(server.Path("site.yaml"));
  ASSERT_GT(before, 0);
  // A million header lines: refused without storing them.
  std::string many = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port);
  many.reserve(many.size() + 8000000);
  for (int i = 0; i < 1000000; ++i) many += "\r\nX: y";
  auto refused = HttpRaw(port, many, "", 30000);
  EXPECT_TRUE(refused.status == 0 || refused.status == 431) << refused.status;
  int64_t after = PeakMemoryKb(server.Path("site.yaml"));
  EXPECT_LT(after - before, 32 * 1024) << "peak memory grew from " << before << " KB to " << after;

  // A client that stops in the middle of its request is dropped.
  int slow = SendRaw(port, "GET / HT");
  ASSERT_GE(slow, 0);
  char c;
  pollfd p{slow, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 60000), 1) << "the server kept a silent connection open";
  EXPECT_LE(read(slow, &c, 1), 0);
  close(slow);
  EXPECT_EQ(HttpGet(port, "/").status, 200);
}

TEST(DevServer, UnknownPathsGetTheSitesNotFoundPage) {
  DevServer server("minimal");
  server.WaitForFirstBuild();
  EXPECT_EQ(HttpGet(server.port(), "/nowhere").body, "404 page not found\n");
  WriteFile(server.Output("404.html"), "<html><body><p>Lost.</p></body></html>");
  auto r = HttpGet(server.port(), "/nowhere");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_EQ(r.body.rfind("<html><body><p>Lost.</p><script src=\"/__quolm/reload.js\" "
                         "data-generation=\"",
                         0),
            0u)
      << r.body;
  EXPECT_TRUE(r.body.ends_with("\"></script></body></html>")) << r.body;
}

TEST(DevServer, ASignalEndsTheServerWhileARebuildRuns) {
  DevServer server("minimal", {"--interval", "1"});
  server.WaitForFirstBuild();
  // Computed data that never finishes: the rebuild it starts runs until the process ends.
  WriteFile(server.Path("data/endless.js"), "export default function () { for (;;) {} }\n");
  ASSERT_TRUE(server.process().WaitForOutput("computed data \"data/endless.js\" loading", kWait))
      << server.process().Output();
  server.process().Signal(SIGINT);
  EXPECT_EQ(server.process().Wait(seconds(30)), 0) << server.process().Output();
  EXPECT_EQ(Count(server.process().Output(), "Shutting down...\n"), 1u)
      << server.process().Output();
}

TEST(DevServer, OptionErrorsEndTheCommandBeforeServing) {
  TempDir dir;
  fs::copy(kSites + "/minimal", dir.Join("site"), fs::copy_options::recursive);
  std::string config = dir.Join("site/site.yaml");
  auto bad_port = testing::RunQuolmctl({"dev", "server", "-c", config, "--port", "abc"});
  EXPECT_EQ(bad_port.exit_code, 1);
  EXPECT_TRUE(Contains(bad_port.out, "invalid port: abc")) << bad_port.out;

  auto missing =
      testing::RunQuolmctl({"dev", "server", "-c", dir.Join("nowhere/site.yaml"), "--port", "1"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_FALSE(Contains(missing.out, "Listening")) << missing.out;

  // A port already taken: the error, and exit status 1.
  DevServer first("minimal");
  ASSERT_TRUE(first.process().WaitForOutput("Listening", kWait));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto taken = testing::RunQuolmctl({"dev", "server", "-c", config, "--host", "127.0.0.1", "--port",
                                     std::to_string(first.port())});
  EXPECT_EQ(taken.exit_code, 1);
  EXPECT_TRUE(Contains(taken.out, "listen tcp 127.0.0.1:" + std::to_string(first.port()) +
                                      ": address already in use"))
      << taken.out;
  EXPECT_FALSE(Contains(taken.out, "Listening")) << taken.out;

  // Identifiers and build artifact paths are checked as `build` checks them, before serving.
  struct Refusal {
    std::vector<std::string> args;
    std::string message;
  } refusals[] = {
      {{"--id", "../../../../etc"},
       "invalid build id \"../../../../etc\": it must be one path segment"},
      {{"--log-file", "../../site.yaml"},
       "file path \"../../site.yaml\" is not a valid relative path"},
      {{"--log-file", "/tmp/x.log"}, "build artifact path must be relative: /tmp/x.log"},
      {{"--data-file", "data/"}, "build artifact path must be a file: data/"},
  };
  for (const auto& r : refusals) {
    std::vector<std::string> args{"dev",    "server",    "-c",     config,
                                  "--host", "127.0.0.1", "--port", "0"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    auto run = testing::RunQuolmctl(args);
    EXPECT_EQ(run.exit_code, 1) << r.args[1];
    EXPECT_TRUE(Contains(run.out, r.message + "\n")) << run.out;
    EXPECT_FALSE(Contains(run.out, "Listening")) << run.out;
  }
  EXPECT_FALSE(fs::exists(dir.Join("site/builds"))) << "a refused start wrote a build";
}

TEST(DevServer, PortZeroListensOnThePortTheSystemPicked) {
  TempDir dir;
  fs::copy(kSites + "/minimal", dir.Join("site"), fs::copy_options::recursive);
  auto process =
      testing::StartQuolmctl({"dev", "server", "-c", dir.Join("site/site.yaml"), "--id", "dev",
                              "--host", "127.0.0.1", "-P", "0", "--interval", "1"});
  ASSERT_TRUE(process->WaitForOutput("build \"dev\" completed", kWait)) << process->Output();
  std::string out = process->Output();
  size_t at = out.find("Listening on 127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << out;
  int port = std::atoi(out.c_str() + at + 23);
  EXPECT_GT(port, 0) << out;
  auto home = HttpGet(port, "/");
  EXPECT_EQ(home.status, 200);
  EXPECT_TRUE(Contains(home.body, "http://127.0.0.1:" + std::to_string(port) + "/")) << home.body;
  EXPECT_FALSE(Contains(home.body, "127.0.0.1:0/")) << home.body;
}

TEST(DevServer, UnusableIntervalsFallBackToTwoSeconds) {
  for (const char* interval : {"abc", "0", "-5"}) {
    DevServer server("minimal", {"--interval", interval});
    server.WaitForFirstBuild();
    EXPECT_EQ(HttpGet(server.port(), "/").status, 200) << interval;
    server.process().Signal(SIGINT);
    EXPECT_EQ(server.process().Wait(kWait), 0) << interval;
  }
}

using testing::Browser;

// Under a policy that admits only the site's own files (no inline script or style), as the
// starter website sets.
TEST(DevServer, OpenPagesReloadThemselvesAfterARebuild) {
  DevServer server("blog", {"--interval", "1"}, [](const std::string& root) {
    std::string layout = ReadFileOrDie(root + "/layouts/default.html");
    layout.replace(layout.find("<meta charset=\"utf-8\">"), 22,
                   "<meta charset=\"utf-8\">\n<meta http-equiv=\"Content-Security-Policy\" "
                   "content=\"default-src 'self'\">");
    WriteFile(root + "/layouts/default.html", layout);
  });
  server.WaitForFirstBuild();
  Browser browser;
  ASSERT_TRUE(browser.ok());
  std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  ASSERT_TRUE(browser.Open(base + "/about/"));
  ASSERT_TRUE(browser.WaitFor("return document.readyState === 'complete'", kWait));
  // A mark on the window object is lost only when the page loads again.
  browser.Eval("window.qmMark = 1; return true;");
  std::string about = ReadFileOrDie(server.Path("content/about/index.md"));
  WriteFile(server.Path("content/about/index.md"), about + "\nFreshly edited text.\n");
  server.WaitForRebuild();
  EXPECT_TRUE(browser.WaitFor("return document.body.innerText.indexOf('Freshly edited text.') >= 0",
                              kWait));
  EXPECT_EQ(browser.Eval("return window.qmMark === undefined;"), true);

  // A style-only change swaps the style sheets without loading the page again.
  browser.Eval("window.qmMark = 2; return true;");
  std::string css = ReadFileOrDie(server.Path("static/css/style.css"));
  WriteFile(server.Path("static/css/style.css"),
            css + "\nbody { outline: 3px solid rgb(1, 2, 3); }\n");
  server.WaitForRebuild();
  EXPECT_TRUE(browser.WaitFor(
      "return getComputedStyle(document.body).outlineColor === 'rgb(1, 2, 3)'", kWait));
  EXPECT_EQ(browser.Eval("return window.qmMark;"), 2);

  // A failed rebuild shows its error over the page, styled, and so does a page loaded while
  // the failure is the current state; the next good rebuild reloads the page without it.
  std::string settings = ReadFileOrDie(server.Path("site.yaml"));
  WriteFile(server.Path("site.yaml"), "title: [unclosed\n");
  server.WaitForRebuild("refreshing build...\n\n");
  const std::string shown =
      "var e = document.getElementById('qm-build-error'); return !!e && "
      "getComputedStyle(e).position === 'fixed' && e.textContent.indexOf('Build failed') === 0";
  EXPECT_TRUE(browser.WaitFor(shown, kWait));
  ASSERT_TRUE(browser.Open(base + "/blog/"));
  ASSERT_TRUE(browser.WaitFor("return document.readyState === 'complete'", kWait));
  EXPECT_TRUE(browser.WaitFor(shown, kWait));
  WriteFile(server.Path("site.yaml"), settings);
  server.WaitForRebuild();
  EXPECT_TRUE(browser.WaitFor(
      "return document.readyState === 'complete' && !document.getElementById('qm-build-error')",
      kWait));
}

}  // namespace
}  // namespace quolm
