// End-to-end checks of wrong results a new user meets in the first hour: the starter site's
// layouts and head, websites hosted below a path, plain dates in feeds, content-type paths
// and mistyped sub-commands.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"

namespace quolm {
namespace {

using testing::ProcessOptions;
using testing::ProcessResult;
using testing::ReadFileOrDie;
using testing::RunQuolmctl;
using testing::TempDir;

// Creates starter websites in temporary directories by running quolmctl, builds them, and compares
// the generated HTML and Atom text with literal strings. The fixture creates and builds one
// website for its whole suite, and its tests then just read the files under builds/b1; the other
// tests that need a website make their own. The options from In set the working directory, against
// which relative paths such as site/site.yaml are given, and leave the QUOLM_ variables without a
// value so that the outcome does not hang on the caller's settings.
ProcessOptions In(const std::string& cwd) {
  ProcessOptions o;
  o.cwd = cwd;
  for (const char* v : {"QUOLM_CONFIG", "QUOLM_CONTENT_DIR", "QUOLM_DATA_DIR", "QUOLM_STATIC_DIR",
                        "QUOLM_THEME", "QUOLM_BUILD_ID"}) {
    // An empty optional, not an empty string: the name is listed, but with no value.
    o.env[v] = std::nullopt;
  }
  return o;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". An empty needle would match at each position and at the end, giving 4 for "abc",
// so callers pass real text.
size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A starter website hosted below a path, with site links and metadata and one more post.
class StarterBelowAPath : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so the results of this single run are
  // kept in static members. Exit codes are stored here and checked in SetUp.
  static void SetUpTestSuite() {
    tmp_ = new TempDir();
    created_ = RunQuolmctl({"cms", "new", "website", "site", "--baseurl",
                            "https://example.com/sub/", "--title", "My Site"},
                           In(tmp_->path()));
    // Appending keeps the settings the command wrote; the added keys start at column zero and so
    // become new top-level entries. The temporary stream closes at the end of this statement, so
    // the text is on disk before the build reads it.
    std::ofstream(tmp_->Join("site/site.yaml"), std::ios::app)
        << "links:\n  - rel: me\n    href: https://social.example/@me\n"
        << "metadata:\n  - name: theme-color\n    content: '#222222'\n";
    // The blank line between the two make commands matters. If the rendered list went through
    // Markdown again, the raw HTML block would end at that line and "make test" would be wrapped
    // in a paragraph. The date has no time of day, which the feed test relies on.
    tmp_->Write("site/content/blog/list-code/index.md",
                "---\ntitle: Code in a list\ncreated_at: 2025-03-04\n---\n\n"
                "1. Install it:\n\n   ```\n   make demo\n\n   make test\n   ```\n\n"
                "2. Done.\n");
    // The fixed identifier gives the output a known path, which Out repeats.
    built_ = RunQuolmctl({"build", "-c", "site/site.yaml", "--id", "b1"}, In(tmp_->path()));
  }
  static void TearDownTestSuite() {
    delete tmp_;
    tmp_ = nullptr;
  }
  // A fatal failure here keeps the test body from running, so a failed creation or build shows its
  // own output instead of a missing file in each test.
  void SetUp() override {
    ASSERT_EQ(created_.exit_code, 0) << created_.out;
    ASSERT_EQ(built_.exit_code, 0) << built_.out;
  }
  static std::string Out(const std::string& rel) {
    return ReadFileOrDie(tmp_->Join("site/builds/b1/" + rel));
  }

  // A pointer, so that the directory is made when the suite starts and not during static
  // initialization.
  static TempDir* tmp_;
  static ProcessResult created_;
  static ProcessResult built_;
};

TempDir* StarterBelowAPath::tmp_ = nullptr;
ProcessResult StarterBelowAPath::created_;
ProcessResult StarterBelowAPath::built_;

TEST_F(StarterBelowAPath, PageContentIsInsertedAsRenderedNotConvertedAgain) {
  const std::string post = Out("blog/list-code/index.html");
  // The tag is left open so that a <pre> with attributes matches as well.
  const size_t pre = post.find("<pre");
  ASSERT_NE(pre, std::string::npos) << post;
  // Takes the text from "<pre" up to, but not including, the closing tag. Without a closing tag
  // the length is huge and substr stops at the end of the page.
  const std::string block = post.substr(pre, post.find("</pre>", pre) - pre);
  EXPECT_TRUE(Contains(block, "make demo")) << block;
  EXPECT_TRUE(Contains(block, "make test")) << block;
  EXPECT_FALSE(Contains(block, "<p>")) << block;
  // Post summaries on the blog page are the rendered HTML too: markup, not escaped text.
  const std::string blog = Out("blog/index.html");
  // Shows that the page does list summaries; without it the check for escaped markup would also
  // pass on an empty list.
  EXPECT_TRUE(Contains(blog, "Continue Reading")) << blog;
  EXPECT_FALSE(Contains(blog, "&lt;p&gt;")) << blog;
}

TEST_F(StarterBelowAPath, HeadCarriesCanonicalLinksAndMetadataOnce) {
  for (const std::string page : {"index.html", "about/index.html", "blog/index.html"}) {
    const std::string html = Out(page);
    // An exact count fails both when the tag is missing and when layout and head each write one.
    EXPECT_EQ(Count(html, "rel=\"canonical\""), 1u) << page << "\n" << html;
    EXPECT_EQ(Count(html, "href=\"https://social.example/@me\""), 1u) << page;
    EXPECT_EQ(Count(html, "name=\"theme-color\""), 1u) << page;
  }
}

TEST_F(StarterBelowAPath, CanonicalUrlsEntryIdsAndAlternateLinksKeepTheBasePath) {
  EXPECT_TRUE(
      Contains(Out("index.html"), "<link rel=\"canonical\" href=\"https://example.com/sub/\">"));
  EXPECT_TRUE(Contains(Out("about/index.html"),
                       "<link rel=\"canonical\" href=\"https://example.com/sub/about/\">"));
  const std::string feed = Out("blog/atom.xml");
  // The feed's own id ends without a slash, while the ids of its entries end with one.
  EXPECT_TRUE(Contains(feed, "<id>https://example.com/sub/blog</id>")) << feed;
  EXPECT_TRUE(Contains(feed, "<id>https://example.com/sub/blog/list-code/</id>")) << feed;
  EXPECT_TRUE(Contains(feed, "href=\"https://example.com/sub/blog/list-code/\"")) << feed;
  // Correct addresses have "sub/" before "blog/", so this text appears just when the base path was
  // dropped.
  EXPECT_FALSE(Contains(feed, "https://example.com/blog/")) << feed;
}

TEST_F(StarterBelowAPath, PlainDateReachesTheFeedAsMidnightUtc) {
  const std::string feed = Out("blog/atom.xml");
  EXPECT_TRUE(Contains(feed, "<published>2025-03-04T00:00:00Z</published>")) << feed;
  EXPECT_TRUE(Contains(feed, "<updated>2025-03-04T00:00:00Z</updated>")) << feed;
}

// The base URL is given without a closing slash here, and exactly one slash must still stand
// between host and page path. The entry checked is the starter's own hello-world post.
TEST(StarterAtTheRoot, CanonicalUrlsAreUnchanged) {
  TempDir tmp;
  ASSERT_EQ(RunQuolmctl({"cms", "new", "website", "site", "--baseurl", "https://example.com",
                         "--title", "T"},
                        In(tmp.path()))
                .exit_code,
            0);
  auto built = RunQuolmctl({"build", "-c", "site/site.yaml", "--id", "b"}, In(tmp.path()));
  ASSERT_EQ(built.exit_code, 0) << built.out;
  const std::string about = ReadFileOrDie(tmp.Join("site/builds/b/about/index.html"));
  EXPECT_TRUE(Contains(about, "<link rel=\"canonical\" href=\"https://example.com/about/\">"))
      << about;
  const std::string feed = ReadFileOrDie(tmp.Join("site/builds/b/blog/atom.xml"));
  EXPECT_TRUE(Contains(feed, "<id>https://example.com/blog/hello-world/</id>")) << feed;
}

TEST(ContentTypePaths, PipingAKeywordIntoABuiltinFunctionCannotBeChained) {
  TempDir tmp;
  ASSERT_EQ(RunQuolmctl({"cms", "new", "website", "site", "--baseurl", "https://example.com/",
                         "--title", "T"},
                        In(tmp.path()))
                .exit_code,
            0);
  // The type is written after the website exists and before the page is created, because creating
  // the page is what evaluates the path expression.
  tmp.Write("site/types/post.yaml",
            "metadata:\n  name: Post\nspec:\n  layout: default\n  path: blog/${year | printf}\n"
            "  uri_resolver: title-kabob\n  format: md\n");
  auto r = RunQuolmctl(
      {"cms", "new", "page", "-c", "site/site.yaml", "--content-type", "post", "--title", "X"},
      In(tmp.path()));
  EXPECT_TRUE(Contains(r.out, "keyword expressions cannot be chained")) << r.out;
  // "year" is a known keyword, so the message must blame the pipe and not the name.
  EXPECT_FALSE(Contains(r.out, "undefined keyword")) << r.out;
}

TEST(Shell, UnknownSubCommandWordsFailWithTheGroupHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string help_head;
    std::string word;
    std::string suggestion;
  };
  // Each row holds the arguments, the start of the help text, the rejected word and the expected
  // suggestion, which is empty where no command is close enough.
  const Case cases[] = {
      {{"cms", "new", "pgae"}, "Create a new website or page.\n", "pgae", "page"},
      {{"cms", "bogus"}, "Content management tools\n", "bogus", ""},
      {{"dev", "graph", "al"}, "Web scraper utilities.\n", "al", "all"},
  };
  for (const Case& c : cases) {
    auto r = RunQuolmctl(c.args, In("/"));
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(r.out.starts_with(c.help_head)) << r.out;
    // With no suggestion the output must end right after the "not found" line, so an unwanted hint
    // fails the test too. For "pgae" the last line is: did you mean "page"?
    const std::string hint = c.suggestion.empty() ? "" : "did you mean \"" + c.suggestion + "\"?\n";
    EXPECT_TRUE(r.out.ends_with("\n\nError: command \"" + c.word + "\" not found\n" + hint))
        << r.out;
  }
  // Sub-commands and help still work.
  EXPECT_EQ(RunQuolmctl({"cms", "new", "-h"}, In("/")).exit_code, 0);
}

}  // namespace
}  // namespace quolm
