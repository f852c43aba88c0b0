// End-to-end flows of a new user on the starter website: new pages of the documented content
// type and without one build, the starter's own pages link what they promise, and a listing
// that fails on another page's value names that page.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/process.h"

namespace quolm {
namespace {

namespace fs = std::filesystem;
using testing::Contains;
using testing::Count;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::ReadFileOrDie;
using testing::RunQuolmctl;
using testing::TempDir;

// A new starter website in a temporary directory; commands run inside it, as the
// documentation shows them.
struct Starter {
  TempDir tmp;
  std::string root = tmp.Join("site");
  Starter() {
    ProcessOptions o;
    o.cwd = tmp.path();
    auto r = RunQuolmctl(
        {"cms", "new", "website", "site", "--baseurl", "https://example.com/", "--title", "T"}, o);
    EXPECT_EQ(r.exit_code, 0) << r.out;
  }
  ProcessResult Run(const std::vector<std::string>& args) const {
    ProcessOptions o;
    o.cwd = root;
    return RunQuolmctl(args, o);
  }
  ProcessResult Build() const { return Run({"build", "--id", "b"}); }
  std::string Output(const std::string& rel) const {
    return ReadFileOrDie(root + "/builds/b/" + rel);
  }
};

// The first fenced block of a documentation page whose info string is `language`.
std::string DocsFence(const std::string& page, const std::string& language) {
  const std::string text =
      ReadFileOrDie(std::string(QUOLM_SOURCE_DIR) + "/docs/site/content/" + page + "/index.md");
  const std::string open = "```" + language + "\n";
  const size_t begin = text.find(open);
  if (begin == std::string::npos) return "";
  const size_t body = begin + open.size();
  return text.substr(body, text.find("```", body) - body);
}

TEST(StarterFlows, ThePostTypeOfTheDocumentationGivesPagesThatBuildWithOnlyATitle) {
  Starter site;
  const std::string type = DocsFence("configuration/content-types", "yaml");
  ASSERT_TRUE(Contains(type, "name: Post")) << type;
  testing::WriteFile(site.root + "/types/post.yaml", type);

  auto made = site.Run({"cms", "new", "page", "--content-type", "post", "--title", "Hello"});
  ASSERT_EQ(made.exit_code, 0) << made.out;
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(made.out, m,
                        std::regex("writing [0-9]+ bytes to content/(blog/20[0-9]{2}/hello)/"
                                   "index\\.md\n$")))
      << made.out;
  const std::string post = "/" + m[1].str() + "/";

  // Without a type too: the page only has a title.
  ASSERT_EQ(site.Run({"cms", "new", "page", "--title", "Plain"}).exit_code, 0);

  auto built = site.Build();
  ASSERT_EQ(built.exit_code, 0) << built.out;
  const std::string blog = site.Output("blog/index.html");
  // The post without a body is listed with its title and date, and no empty text block.
  EXPECT_TRUE(Contains(blog, "<a href=\"" + post + "\">Hello</a>")) << blog;
  EXPECT_EQ(Count(blog, "<blog-post>"), 3u) << blog;
  EXPECT_EQ(Count(blog, "class=\"post-content\""), 2u) << blog;
  EXPECT_TRUE(fs::exists(site.root + "/builds/b" + post + "index.html"));
  EXPECT_TRUE(Contains(site.Output("blog/atom.xml"), "<title>Hello</title>"));
}

TEST(StarterFlows, AListingThatMissesAValueNamesThePageItRead) {
  Starter site;
  testing::WriteFile(site.root + "/content/blog/bare/index.md", "---\ntitle: Bare\n---\n");
  testing::WriteFile(site.root + "/layouts/blog.html",
                     "<!DOCTYPE html>\n<html><head><title>B</title></head><body>\n"
                     "<p qm-each=\"post in ${ page.feed.pages }\" qm-apply>${ post.content }</p>\n"
                     "</body></html>\n");
  auto r = site.Build();
  EXPECT_EQ(r.exit_code, 1);
  // The documented message stays, the page rendered is named as before, and the page whose
  // value is missing follows.
  EXPECT_TRUE(Contains(r.out, "failed to generate \"content/blog/index.md\"")) << r.out;
  EXPECT_TRUE(Contains(r.out,
                       "a template variable in ${ post.content } didn't return a value\n"
                       "  post is the page /blog/bare/\n"
                       "  in layouts/blog.html:3:1 <p qm-each="))
      << r.out;
}

TEST(StarterOutput, FooterMenuFaviconAndTagPagesHoldWhatTheyLinkTo) {
  Starter site;
  auto built = site.Build();
  ASSERT_EQ(built.exit_code, 0) << built.out;
  const std::string home = site.Output("index.html");

  const size_t nav = home.find("<nav class=\"footer-menu\"");
  ASSERT_NE(nav, std::string::npos) << home;
  const std::string footer_menu = home.substr(nav, home.find("</nav>", nav) - nav);
  EXPECT_TRUE(Contains(footer_menu, "<a href=\"/about\">About</a>")) << footer_menu;
  EXPECT_TRUE(Contains(footer_menu, "<a href=\"/blog/atom.xml\">")) << footer_menu;

  // The icon link declares a 32×32 JPEG: the file is one.
  EXPECT_TRUE(Contains(home,
                       "<link rel=\"icon\" type=\"image/jpeg\" href=\"/favicon.ico\" "
                       "sizes=\"32x32\">"))
      << home;
  const std::string icon = site.Output("favicon.ico");
  ASSERT_GT(icon.size(), 20u);
  EXPECT_EQ(icon.substr(0, 3), "\xFF\xD8\xFF");
  const size_t frame = icon.find("\xFF\xC0");  // baseline frame: precision, height, width
  ASSERT_NE(frame, std::string::npos);
  EXPECT_EQ(icon.substr(frame + 5, 4), std::string("\x00\x20\x00\x20", 4));
  auto type = site.Run({"dev", "mimetype", "builds/b/favicon.ico"});
  EXPECT_EQ(type.out, "file \"builds/b/favicon.ico\" has \"image/jpeg\" mimetype\n");

  // A generated tag page lists the pages of its tag.
  const std::string tag = site.Output("tags/welcome/index.html");
  EXPECT_TRUE(Contains(tag, "<a href=\"/blog/hello-world/\">Hello world</a>")) << tag;
  EXPECT_TRUE(Contains(tag, "<a href=\"/blog/hello-again/\">Hello again</a>")) << tag;
}

}  // namespace
}  // namespace quolm
