// The static file handler on a real directory: files, index pages, listings, the two
// redirects, not-found, content types and every way a path could leave the served directory.
#include "devserver/static_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/process.h"

namespace quolm::devserver {
namespace {

namespace fs = std::filesystem;

class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.Join("www");
    dir_.Write("secret.txt", "secret");
    dir_.Write("www/index.html", "<p>home</p>");
    dir_.Write("www/docs/index.html", "<p>docs</p>");
    dir_.Write("www/assets/site.css", "body{}");
    dir_.Write("www/assets/a b&c.txt", "text");
    // The name has no extension, so the image/gif expected later has to come from the leading
    // bytes.
    dir_.Write("www/assets/blob", std::string("GIF89a", 6));
    dir_.Write("www/assets/sub/x.js", "1");
    fs::create_symlink(dir_.Join("secret.txt"), root_ + "/leak.txt");
    // This link leads to the parent of the root, so /up/secret.txt names a real outside file
    // without any dot segment in the target.
    fs::create_directory_symlink(dir_.path(), root_ + "/up");
    // A relative link target resolves from the directory that holds the link, here the root, so
    // this one stays inside and is served.
    fs::create_symlink("assets/site.css", root_ + "/alias.css");
    // Absolute links are refused even when they point inside: only relative ones resolve.
    fs::create_symlink(root_ + "/assets/site.css", root_ + "/absolute.css");
    ::mkfifo((root_ + "/pipe").c_str(), 0644);
  }
  StaticResponse Get(std::string_view target) { return ServeStatic(root_, target); }
  // What the answer sends: the served file's content, or the generated body.
  static std::string Body(const StaticResponse& r) {
    if (!r.HasFile()) return r.body;
    // The limit passed is 1,048,576 bytes, far above the fixture's files, so the length read can
    // be compared with the size the answer announces.
    auto content = ReadPrefix(r.file.get(), int64_t{1} << 20);
    EXPECT_TRUE(content.ok());
    EXPECT_EQ(static_cast<int64_t>(content->size()), r.size);
    return content.ok() ? *content : "";
  }
  std::string GetBody(std::string_view target) { return Body(Get(target)); }

  testing::TempDir dir_;
  std::string root_;
};

TEST_F(StaticFilesTest, ServesFilesIndexPagesAndListings) {
  auto home = Get("/");
  EXPECT_EQ(home.status, 200);
  EXPECT_EQ(Body(home), "<p>home</p>");
  EXPECT_TRUE(home.IsHtml());
  EXPECT_EQ(GetBody("/docs/"), "<p>docs</p>");
  auto css = Get("/assets/site.css?v=2");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.content_type, "text/css; charset=utf-8");
  EXPECT_EQ(GetBody("/assets/a%20b&c.txt"), "text");
  EXPECT_EQ(Get("/assets/blob").content_type, "image/gif");
  EXPECT_EQ(GetBody("/alias.css"), "body{}");
  // Dot segments and doubled slashes are dropped and the file is served directly, without a
  // redirect to the tidy path.
  EXPECT_EQ(GetBody("/./assets//site.css"), "body{}");

  auto listing = Get("/assets/");
  EXPECT_EQ(listing.status, 200);
  EXPECT_TRUE(listing.IsHtml());
  // The link needs two escapes: the space becomes %20 for the URL and the ampersand becomes an
  // entity for the HTML. The visible text needs the second alone and keeps its space.
  EXPECT_NE(listing.body.find("<a href=\"./a%20b&amp;c.txt\">a b&amp;c.txt</a>"), std::string::npos)
      << listing.body;
  EXPECT_NE(listing.body.find("<a href=\"./sub/\">sub/</a>"), std::string::npos);
  EXPECT_LT(listing.body.find("a b&amp;c.txt"), listing.body.find("site.css"));
}

TEST_F(StaticFilesTest, RedirectsDirectoriesAndIndexPages) {
  // A directory gains its slash ahead of the query, so relative links on its page resolve inside
  // it. A trailing index.html is cut off from the path alone: the fixture has no evil.example
  // directory, yet that target still redirects.
  struct Case {
    std::string target;
    std::string location;
  } cases[] = {
      {"/docs", "/docs/"},
      {"/docs?q=1", "/docs/?q=1"},
      {"/docs/index.html", "/docs/"},
      {"/index.html", "/"},
      {"/assets/sub", "/assets/sub/"},
      // Never a protocol-relative location that would leave this server.
      {"//evil.example/index.html", "/evil.example/"},
      {"//docs", "/docs/"},
  };
  for (const auto& c : cases) {
    auto r = Get(c.target);
    EXPECT_EQ(r.status, 301) << c.target;
    EXPECT_EQ(r.location, c.location) << c.target;
  }
}

TEST_F(StaticFilesTest, AnswersNotFoundAndRefusesEscapes) {
  // 404 means nothing is served under that name, 403 that the path is refused, and 400 that the
  // target is malformed: a bad percent escape or no leading slash. The pipe must be turned down
  // because opening one to read can block until a writer appears.
  struct Case {
    std::string target;
    int status;
  } cases[] = {
      {"/missing.html", 404},
      {"/assets/site.css/", 404},
      {"/../secret.txt", 403},
      {"/assets/../../secret.txt", 403},
      {"/%2e%2e/secret.txt", 403},
      {"/%2E%2e/secret.txt", 403},
      {"/..%2fsecret.txt", 403},
      {"/assets%2f..%2f..%2fsecret.txt", 403},
      {"/..%5csecret.txt", 403},
      {"/..\\secret.txt", 403},
      {"/index.html%00.txt", 403},
      {"/leak.txt", 403},
      {"/up/secret.txt", 403},
      {"/up/", 403},
      {"/absolute.css", 403},
      {"/pipe", 403},
      {"/%zz", 400},
      {"relative", 400},
  };
  for (const auto& c : cases) {
    auto r = Get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    // This also fails if an error body repeats the requested path, since many of these targets
    // contain the word.
    EXPECT_EQ(Body(r).find("secret"), std::string::npos) << c.target;
  }
}

TEST_F(StaticFilesTest, ServesTheNewContentOfAReplacedOrRewrittenFile) {
  EXPECT_EQ(GetBody("/assets/site.css"), "body{}");
  // Replaced through a new file and a rename, as builds write.
  dir_.Write("www/assets/site.css.tmp", "p{}");
  fs::rename(root_ + "/assets/site.css.tmp", root_ + "/assets/site.css");
  EXPECT_EQ(GetBody("/assets/site.css"), "p{}");
  // Rewritten in place.
  dir_.Write("www/assets/site.css", "body{color:red}");
  // The sizes go from 6 to 3 to 15 bytes, and Body compares size with content, so a remembered
  // length would show up here.
  EXPECT_EQ(GetBody("/assets/site.css"), "body{color:red}");
  fs::remove(root_ + "/assets/site.css");
  EXPECT_EQ(Get("/assets/site.css").status, 404);
}

TEST_F(StaticFilesTest, AnOpenFileKeepsItsContentWhenARebuildReplacesIt) {
  auto before = Get("/assets/site.css");
  dir_.Write("www/assets/site.css.tmp", "p{}");
  fs::rename(root_ + "/assets/site.css.tmp", root_ + "/assets/site.css");
  // The answer opened the old file before the rename. Its descriptor still refers to that file, so
  // the 6 bytes match the size recorded earlier.
  EXPECT_EQ(Body(before), "body{}");
  dir_.Write("www/empty.ico", "");
  auto empty = Get("/empty.ico");
  EXPECT_EQ(empty.status, 200);
  // An empty file must still count as a file, or Body would take it for a generated answer.
  EXPECT_TRUE(empty.HasFile());
  EXPECT_EQ(empty.size, 0);
}

TEST_F(StaticFilesTest, UnknownPathsGetTheSitesOwnNotFoundPage) {
  EXPECT_EQ(Get("/missing").body, "404 page not found\n");
  dir_.Write("www/404.html", "<p>lost</p>");
  for (const char* target : {"/missing", "/assets/none/", "/assets/site.css/", "/404.html/"}) {
    auto r = Get(target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_TRUE(r.IsHtml()) << target;
    EXPECT_EQ(Body(r), "<p>lost</p>") << target;
  }
  // Refusals stay refusals.
  EXPECT_EQ(Get("/../secret.txt").status, 403);
  // Asked for by name, the not-found page is an ordinary file with status 200.
  EXPECT_EQ(Get("/404.html").status, 200);
}

TEST(StaticFiles, MissingRootIsNotFound) {
  EXPECT_EQ(ServeStatic("/nonexistent/quolm/www", "/").status, 404);
}

}  // namespace
}  // namespace quolm::devserver
