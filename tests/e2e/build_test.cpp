// End-to-end behaviour of `quolmctl build`: the real binary on fixture websites, their output
// files, logs, result files and failures; and external checks of the output (Atom schema, HTML
// trees, internal links).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/process.h"

namespace quolm {
namespace {

namespace fs = std::filesystem;
using testing::Contains;
using testing::CopyFixture;
using testing::EndsWith;
using testing::ExpectInOrder;
using testing::FindProgram;
using testing::Keys;
using testing::ProcessResult;
using testing::ReadFileOrDie;
using testing::ReadTree;
using testing::RunProcess;
using testing::RunQuolmctl;
using testing::TempDir;
using testing::WriteFile;

// Runs `quolmctl build` and returns its exit code and output without asserting, so the same helper
// serves builds that must succeed and builds that must fail. The options in `extra` go after the
// config and id.
ProcessResult Build(const std::string& config, const std::string& id,
                    std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"build", "-c", config, "--id", id};
  args.insert(args.end(), extra.begin(), extra.end());
  return RunQuolmctl(args);
}

// ---------------------------------------------------------------------------------------------
// The blog fixture, built three times: twice as "test1" (the second run finds the artifacts of
// the first) and once as "test2", each with a result file and a log file.

// Output files of a full build of the blog, apart from the build's own artifacts.
const std::set<std::string> kBlogOutput = {
    "about/index.html",
    "blog/atom.xml",
    "blog/first-post/cover.png",
    "blog/first-post/index.html",
    "blog/first-post/podcast.mp3",
    "blog/index.html",
    "blog/moved-post/index.html",
    "blog/second-post/index.html",
    "blog/third-post.html",
    "blog/unlisted-post/index.html",
    "css/style.css",
    "favicon.png",
    "index.html",
    "js/site.js",
    "legacy/index.html",
    "tags/code/atom.xml",
    "tags/code/index.html",
    "tags/news/atom.xml",
    "tags/news/index.html",
    "tags/travel/atom.xml",
    "tags/travel/index.html",
};
// Files a blog run leaves besides the website itself: the two named by its options, and the ignore
// file that lists those two. The tests take these out before comparing output trees, since the
// result file holds a duration and the build id.
const std::set<std::string> kArtifacts = {".deploymentignore", "build.json", "build.log"};
// Each path here must also be in kBlogOutput. The tests use this list to tell copied files from
// generated ones: assets are logged as "copying" instead of "writing", and their sizes are summed
// apart from those of pages and feeds.
const std::vector<std::string> kBlogAssets = {"blog/first-post/cover.png",
                                              "blog/first-post/podcast.mp3", "css/style.css",
                                              "favicon.png", "js/site.js"};

// Shares one set of three builds between its tests, because each build starts the real binary. The
// tests only read this state, which keeps them independent of the order they run in; one that
// changes the site or the maps would affect the others.
class BlogBuild : public ::testing::Test {
 protected:
  // Holds the directory together with the results, so the build output stays on disk as long as
  // the suite needs it. The external checks read those files after the builds have ended.
  struct Run {
    TempDir dir;
    std::string site;
    ProcessResult first, second, other;
    // Output trees as path to content, with paths relative to the build directory. They are
    // snapshots taken after the third build.
    std::map<std::string, std::string> test1, test2;
  };

  // Builds and reads the fixture once for the suite. Exit codes are only stored here; SetUp()
  // checks them, so a failed build is reported in each test that depends on it.
  static void SetUpTestSuite() {
    run_ = new Run;
    run_->site = CopyFixture("sites/blog", run_->dir.Join("blog"));
    const std::string config = run_->site + "/site.yaml";
    // Relative artifact paths are resolved inside the build directory, which is why both files
    // turn up in the trees read below.
    const std::vector<std::string> artifacts{"--data-file", "build.json", "--log-file",
                                             "build.log"};
    run_->first = Build(config, "test1", artifacts);
    // Must reuse the id of the first run: the ignore file and log tests depend on this build
    // finding the artifacts that the first one left.
    run_->second = Build(config, "test1", artifacts);
    run_->other = Build(config, "test2", artifacts);
    // Read after the second run, so the build.json and build.log in `test1` belong to `second`,
    // not to `first`. Tests that compare them with console output must use `second`.
    run_->test1 = ReadTree(run_->site + "/builds/test1");
    run_->test2 = ReadTree(run_->site + "/builds/test2");
  }
  static void TearDownTestSuite() {
    delete run_;
    run_ = nullptr;
  }

  // A fatal assertion in SetUp() makes GoogleTest skip the test body, so a broken build shows its
  // own output instead of a long list of missing texts.
  void SetUp() override {
    ASSERT_EQ(run_->first.exit_code, 0) << run_->first.out << run_->first.err;
    ASSERT_EQ(run_->second.exit_code, 0) << run_->second.out << run_->second.err;
    ASSERT_EQ(run_->other.exit_code, 0) << run_->other.out << run_->other.err;
  }

  // Looks a file up in the `test1` snapshot. A missing file reads as empty text, so a check that
  // some text is present fails on it, while a check that text is absent passes; pair the latter
  // with a positive check on the same file.
  static const std::string& Out(const std::string& rel) {
    // Static, because the function returns a reference that has to outlive the call when the file
    // is missing.
    static const std::string kNone;
    auto it = run_->test1.find(rel);
    return it == run_->test1.end() ? kNone : it->second;
  }
  // Reads from the copied site that was built, with `rel` relative to the site's root, so assets
  // are compared with the very files the build was given.
  static std::string Source(const std::string& rel) {
    return ReadFileOrDie(run_->site + "/" + rel);
  }
  // The directory on disk, for external tools that need real paths; the other checks use the
  // snapshot through Out().
  static std::string BuildDir() { return run_->site + "/builds/test1"; }

  static Run* run_;
};

// Null outside the suite's lifetime; SetUpTestSuite() fills it before the first test runs.
BlogBuild::Run* BlogBuild::run_ = nullptr;

TEST_F(BlogBuild, WritesEveryPageFeedTagPageAndAssetButNoDraft) {
  std::set<std::string> written = Keys(run_->test1);
  for (const std::string& a : kArtifacts) {
    // erase() returns the number of keys removed, so this both proves that the artifact exists and
    // takes it out of the set. What is left must equal kBlogOutput exactly, so an unexpected extra
    // file fails as well as a missing one.
    EXPECT_EQ(written.erase(a), 1u) << a;
  }
  // Drafts and their tags are left out; the ugly URL is a file, not a directory.
  EXPECT_EQ(written, kBlogOutput);

  // Static HTML pages and assets are copied byte for byte; page assets land next to their page.
  EXPECT_EQ(Out("legacy/index.html"), Source("content/legacy/index.html"));
  EXPECT_EQ(Out("css/style.css"), Source("static/css/style.css"));
  EXPECT_EQ(Out("favicon.png"), Source("static/favicon.png"));
  EXPECT_EQ(Out("blog/first-post/cover.png"), Source("content/blog/first-post/cover.png"));
  EXPECT_EQ(Out("blog/first-post/podcast.mp3"), Source("content/blog/first-post/podcast.mp3"));
}

TEST_F(BlogBuild, PagesCarrySiteDataPageDataAndTheBuiltinHead) {
  const std::string& home = Out("index.html");
  EXPECT_TRUE(Contains(home, "<title>Welcome</title>")) << home;
  EXPECT_TRUE(Contains(home, "<link rel=\"canonical\" href=\"https://example.com/\">")) << home;
  EXPECT_TRUE(Contains(home, "<meta name=\"generator\" content=\"quolmtexting\">")) << home;
  // Site links and metadata in the head, data namespaces and computed data in the fragments.
  EXPECT_TRUE(Contains(home, "href=\"/blog/atom.xml\"")) << home;
  EXPECT_TRUE(Contains(home, "content=\"Ada Author\"")) << home;
  EXPECT_TRUE(Contains(home, "property=\"og:site_name\"")) << home;
  EXPECT_TRUE(Contains(home, "<a href=\"/about/\">About</a>")) << home;
  EXPECT_TRUE(Contains(home, "<a href=\"https://twitter.com/quolmblog\">@quolmblog</a>")) << home;
  EXPECT_TRUE(Contains(home, "9 pages, 3 menu links")) << home;
  // Counterpart of the moved-post check below: a refresh tag belongs only on a page that
  // redirects.
  EXPECT_FALSE(Contains(home, "http-equiv=\"refresh\"")) << home;

  const std::string& about = Out("about/index.html");
  EXPECT_TRUE(Contains(about, "name=\"robots\"")) << about;
  EXPECT_TRUE(Contains(about, "content=\"noindex\"")) << about;
  EXPECT_TRUE(Contains(about, "href=\"https://example.org/ada\"")) << about;

  const std::string& moved = Out("blog/moved-post/index.html");
  EXPECT_TRUE(Contains(moved, "http-equiv=\"refresh\"")) << moved;
  // The leading 0 is the delay in seconds, so the browser goes to the new address at once.
  EXPECT_TRUE(Contains(moved, "content=\"0; url=/blog/second-post/\"")) << moved;

  const std::string& first = Out("blog/first-post/index.html");
  EXPECT_TRUE(Contains(first, "<h1>First post</h1>")) << first;
  EXPECT_TRUE(Contains(first, "By Grace Guest")) << first;
  // The image and podcast links stay relative. They resolve because the build puts both files in
  // the page's own output directory.
  EXPECT_TRUE(Contains(first, "<img src=\"cover.png\" alt=\"The cover\">")) << first;
  EXPECT_TRUE(Contains(first, "<a href=\"/tags/news/\">news</a>")) << first;
  EXPECT_TRUE(Contains(first, "<a href=\"podcast.mp3\">Episode one</a>")) << first;
  EXPECT_TRUE(
      Contains(first, "<link rel=\"canonical\" href=\"https://example.com/blog/first-post/\">"))
      << first;

  // The ampersand of the title has to be escaped to be valid HTML; the lists and feeds below
  // expect the same form.
  EXPECT_TRUE(Contains(Out("blog/second-post/index.html"), "<h1>Second post &amp; more</h1>"));
  EXPECT_TRUE(
      Contains(Out("blog/third-post.html"),
               "<link rel=\"canonical\" href=\"https://example.com/blog/third-post.html\">"))
      << Out("blog/third-post.html");

  // Feed pages list their pages newest first; unlisted pages appear in no list.
  const std::string& blog = Out("blog/index.html");
  // The angle brackets around each title match the whole text of an element, so a title that is
  // merely part of a longer one does not count.
  ExpectInOrder(blog, {">Third post<", ">Second post &amp; more<", ">First post<", ">Moved post<"},
                "blog/index.html");
  EXPECT_FALSE(Contains(blog, "Unlisted")) << blog;
  EXPECT_FALSE(Contains(blog, "Draft")) << blog;

  const std::string& news = Out("tags/news/index.html");
  EXPECT_TRUE(Contains(news, "<title>#news · Quolm Test Blog</title>")) << news;
  EXPECT_TRUE(Contains(news, "Everything tagged with #news")) << news;
  ExpectInOrder(news,
                {"<a href=\"/blog/second-post/\">Second post &amp; more</a>",
                 "<a href=\"/blog/first-post/\">First post</a>"},
                "tags/news/index.html");
  EXPECT_FALSE(Contains(news, "Unlisted")) << news;
  EXPECT_TRUE(
      Contains(Out("tags/travel/index.html"), "<a href=\"/blog/third-post.html\">Third post</a>"));
  // Being unlisted only keeps a page out of lists and feeds. The page itself is still generated
  // and can be reached by its address.
  EXPECT_TRUE(Contains(Out("blog/unlisted-post/index.html"), "<h1>Unlisted post</h1>"));
}

TEST_F(BlogBuild, FeedsListTheirPagesNewestFirstWithEnclosures) {
  const std::string& blog = Out("blog/atom.xml");
  // rfind() with position 0 can match only at the start of the string, so this is a prefix test:
  // nothing may come before the root element. The same idiom is used further down for logs and
  // JSON.
  EXPECT_EQ(blog.rfind("<feed xmlns=\"http://www.w3.org/2005/Atom\" "
                       "xmlns:quolmgraph=\"https://quolm.dev/xmlns/quolmgraph/1.0\">\n",
                       0),
            0u)
      << blog;
  EXPECT_TRUE(Contains(blog, "\t<title>Test blog posts</title>\n")) << blog;
  EXPECT_TRUE(Contains(blog, "\t<id>https://example.com/blog</id>\n")) << blog;
  EXPECT_TRUE(Contains(blog,
                       "\t<link rel=\"self\" href=\"https://example.com/blog/atom.xml\" "
                       "type=\"application/atom+xml\"></link>\n"))
      << blog;
  EXPECT_TRUE(Contains(blog, "\t<updated>2025-05-01T08:00:00Z</updated>\n")) << blog;
  ExpectInOrder(blog,
                {"<title>Third post</title>", "<title>Second post &amp; more</title>",
                 "<title>First post</title>", "<title>Moved post</title>"},
                "blog/atom.xml");
  EXPECT_FALSE(Contains(blog, "Unlisted")) << blog;
  EXPECT_FALSE(Contains(blog, "Draft")) << blog;
  // The feed's own title is "Test blog posts", so a title of "Blog" would mean that the page
  // listing the posts had become an entry in its own feed.
  EXPECT_FALSE(Contains(blog, "<title>Blog</title>")) << blog;
  // The enclosure's type comes from its extension and its length from the file next to the page.
  EXPECT_TRUE(Contains(blog,
                       "<link rel=\"enclosure\" "
                       "href=\"https://example.com/blog/first-post/podcast.mp3\" "
                       "type=\"audio/mpeg\" title=\"Episode one\" length=\"1024\"></link>"))
      << blog;
  EXPECT_TRUE(Contains(blog,
                       "<link rel=\"related\" href=\"https://example.org/related\" "
                       "type=\"text/html\" title=\"A related article\"></link>"))
      << blog;
  EXPECT_TRUE(Contains(blog, "<name>Grace Guest</name>")) << blog;
  EXPECT_TRUE(Contains(blog, "<name>Ada Author</name>")) << blog;

  const std::string& news = Out("tags/news/atom.xml");
  EXPECT_TRUE(Contains(news, "\t<title>#news</title>\n")) << news;
  EXPECT_TRUE(Contains(news, "\t<id>https://example.com/tags/news</id>\n")) << news;
  ExpectInOrder(news, {"<title>Second post &amp; more</title>", "<title>First post</title>"},
                "tags/news/atom.xml");
  // Third post is in the blog feed but not in this one, which shows that a tag feed is filtered by
  // tag and is not a copy of the main feed.
  EXPECT_FALSE(Contains(news, "Third post")) << news;
  EXPECT_FALSE(Contains(news, "Unlisted")) << news;
}

TEST_F(BlogBuild, LogNamesEveryWrittenFileAndEndsWithTheSummary) {
  const std::string& out = run_->first.out;
  EXPECT_EQ(out.rfind("build \"test1\" starting\n", 0), 0u) << out;
  EXPECT_TRUE(Contains(out, "computed data \"data/stats.js\" loading\n")) << out;
  EXPECT_TRUE(Contains(out, "tag \"news\" loading\n")) << out;
  for (const std::string& rel : kBlogOutput) {
    // Assets are skipped here because their log lines have another form, naming source and target
    // without a byte count. Two of them are checked below.
    const bool asset = std::find(kBlogAssets.begin(), kBlogAssets.end(), rel) != kBlogAssets.end();
    if (asset) continue;
    // The log is from the first run but the sizes are from the snapshot taken after the second.
    // The line is found only if both runs gave the file the same size.
    const std::string line =
        "writing " + std::to_string(Out(rel).size()) + " bytes to test1/" + rel + "\n";
    EXPECT_TRUE(Contains(out, line)) << line << out;
  }
  EXPECT_TRUE(Contains(out, "copying \"static/css/style.css\" to \"test1/css/style.css\"\n"))
      << out;
  EXPECT_TRUE(Contains(out,
                       "copying \"content/blog/first-post/cover.png\" to "
                       "\"test1/blog/first-post/cover.png\"\n"))
      << out;
  EXPECT_FALSE(Contains(out, "bytes to test1/blog/draft-post")) << out;
  // With the content "build.json" and "build.log", each followed by a newline, the expected line
  // reads "writing 21 bytes to test1/.deploymentignore".
  EXPECT_TRUE(Contains(out, "writing " + std::to_string(Out(".deploymentignore").size()) +
                                " bytes to test1/.deploymentignore\n"))
      << out;
  // The second run finds both artifacts listed and leaves the file alone.
  EXPECT_FALSE(Contains(run_->second.out, ".deploymentignore")) << run_->second.out;

  // The summary of the second run ends with the duration of its result file; the log file
  // holds the whole log.
  const nlohmann::json result = nlohmann::json::parse(Out("build.json"));
  // The duration differs from run to run, so it is taken from the result file and put into the
  // expected text. That file was last written by the second run, hence the comparison with
  // `second`.
  const std::string duration = std::to_string(result["duration_ms"].get<int64_t>());
  // The counts and rounded sizes are fixed numbers, so a change to the fixture or to generated
  // markup may require new values here. The 12 pages are the HTML files in kBlogOutput, including
  // the three tag pages; the 4 feeds are the blog's and one for each tag.
  const std::string summary =
      "build \"test1\" completed\n"
      "\n"
      "Pages:        12 (17.3 KB)\n"
      "Assets:        5 (1.4 KB)\n"
      "Feeds:         4 (15.7 KB)\n"
      "Tags:          3\n"
      "----------------\n"
      "TOTAL " +
      std::string(8 - std::min<size_t>(8, duration.size()), ' ') + duration + "ms\n";
  EXPECT_TRUE(EndsWith(run_->second.out, summary)) << summary << "\n----\n" << run_->second.out;
  // The first run wrote to the same log file, so equality with the second run's output alone shows
  // that a rebuild replaces the log and does not append to it.
  EXPECT_EQ(Out("build.log"), run_->second.out);
}

TEST_F(BlogBuild, ResultFileCountsPagesFeedsTagsAndBytes) {
  const std::string& text = Out("build.json");
  ASSERT_FALSE(text.empty());
  // Pins the layout of the file as well as its data: indentation by tabs and, in the next check, a
  // final newline.
  EXPECT_EQ(text.rfind("{\n\t\"", 0), 0u) << text;
  EXPECT_TRUE(EndsWith(text, "}\n")) << text;
  const nlohmann::json result = nlohmann::json::parse(text);
  EXPECT_EQ(result["id"], "test1");
  // Only the end of the address is compared, because the temporary directory in front of it
  // changes with each run.
  EXPECT_TRUE(EndsWith(result["uri"].get<std::string>(), "/builds/test1")) << result["uri"];
  EXPECT_EQ(result["page_count"], 12);
  EXPECT_EQ(result["feed_count"], 4);
  EXPECT_EQ(result["tags"], nlohmann::json({{"code", 1}, {"news", 3}, {"travel", 2}}));
  nlohmann::json assets = nlohmann::json::object();
  // The result file maps each asset path to a count, which is 1 for each asset of this site.
  for (const std::string& a : kBlogAssets) assets[a] = 1;
  EXPECT_EQ(result["assets"], assets);

  int64_t pages = 0, feeds = 0, asset_bytes = 0;
  for (const std::string& rel : kBlogOutput) {
    const int64_t size = static_cast<int64_t>(Out(rel).size());
    // Assets are tested first, then feeds by file name, and whatever remains counts as a page.
    // Summing the real file sizes this way checks the reported totals without fixed numbers.
    if (assets.contains(rel)) {
      asset_bytes += size;
    } else if (EndsWith(rel, "atom.xml")) {
      feeds += size;
    } else {
      pages += size;
    }
  }
  // The build's own artifacts are not in kBlogOutput, so this equality also shows that they are
  // not counted in any of the three totals.
  EXPECT_EQ(result["bytes"],
            nlohmann::json({{"assets", asset_bytes}, {"feeds", feeds}, {"pages", pages}}));
  // Only the type is checked, since the value depends on the speed of the machine.
  EXPECT_TRUE(result["duration_ms"].is_number_integer()) << text;
}

TEST_F(BlogBuild, DeploymentIgnoreListsEachArtifactOnce) {
  // Two runs have written to this directory by now, so exact equality shows that the second one
  // did not append the names again.
  EXPECT_EQ(Out(".deploymentignore"), "build.json\nbuild.log\n");
}

TEST_F(BlogBuild, OutputDoesNotDependOnTheBuildId) {
  // Copies, because the artifacts are erased from them and other tests still need the shared maps
  // intact. `test1` was built twice and `test2` once, so the comparison also covers a rebuild
  // against a build into a new directory.
  std::map<std::string, std::string> a = run_->test1, b = run_->test2;
  for (const std::string& artifact : kArtifacts) {
    a.erase(artifact);
    b.erase(artifact);
  }
  EXPECT_EQ(Keys(a), Keys(b));
  for (const auto& [rel, content] : a) {
    // For a path missing from `b`, operator[] inserts an empty string, so the difference is
    // reported as a failed comparison here in addition to the key check above.
    EXPECT_EQ(content, b[rel]) << rel;
  }
}

// External checks: generated files read back by independent tools.

TEST_F(BlogBuild, FeedsValidateAgainstTheAtomSchema) {
  const std::string xmllint = FindProgram("xmllint");
  // A missing tool fails the test instead of skipping it, so the external checks cannot drop out
  // of a run unnoticed.
  ASSERT_FALSE(xmllint.empty())
      << "xmllint is not installed (scripts/bootstrap --for=test installs it)";
  const std::string schema = std::string(QUOLM_TEST_FIXTURES) + "/atom/atom.rng";
  for (const std::string& rel : kBlogOutput) {
    if (!EndsWith(rel, "atom.xml")) continue;
    // The --noout option keeps xmllint from printing the document, so the output shown on failure
    // is its validation messages. Each feed gets its own run, which ties a failure to one file.
    auto r = RunProcess(xmllint, {"--noout", "--relaxng", schema, BuildDir() + "/" + rel});
    EXPECT_EQ(r.exit_code, 0) << rel << "\n" << r.out << r.err << "\n" << Out(rel);
  }
}

TEST_F(BlogBuild, HtmlParsesIntoClosedTreesWithoutDirectives) {
  const std::string python = FindProgram("python3");
  ASSERT_FALSE(python.empty())
      << "python3 is not installed (scripts/bootstrap --for=test installs it)";
  std::vector<std::string> args{std::string(QUOLM_SOURCE_DIR) + "/tests/support/check_html.py",
                                "tree", "--tidy"};
  for (const std::string& rel : kBlogOutput) {
    // The pages are passed to a single run of the script. This includes legacy/index.html, which
    // is copied as it stands and not generated from a layout.
    if (EndsWith(rel, ".html")) args.push_back(BuildDir() + "/" + rel);
  }
  auto r = RunProcess(python, args);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST_F(BlogBuild, InternalLinksResolveInsideTheBuild) {
  const std::string python = FindProgram("python3");
  ASSERT_FALSE(python.empty())
      << "python3 is not installed (scripts/bootstrap --for=test installs it)";
  // The link check is given the build directory, not a list of pages, because whether a link
  // resolves depends on the other files of the build.
  auto r = RunProcess(python, {std::string(QUOLM_SOURCE_DIR) + "/tests/support/check_html.py",
                               "links", BuildDir()});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// ---------------------------------------------------------------------------------------------
// Incremental builds.

TEST(BlogIncrementalBuild, WritesThePageItsTagPagesAndTheFeedPagesThatListIt) {
  TempDir dir;
  const std::string site = CopyFixture("sites/blog", dir.Join("blog"));
  // The id "inc" has no earlier build, so whatever is in its directory afterwards was written by
  // this incremental run.
  auto r = Build(site + "/site.yaml", "inc",
                 {"--incremental", "--page", site + "/content/blog/first-post/index.md"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const auto files = ReadTree(site + "/builds/inc");
  // An exact set, so it also pins what must not be written: the home page, the other posts, the
  // static files and the pages of the tag "code" are absent.
  EXPECT_EQ(Keys(files), (std::set<std::string>{
                             "blog/atom.xml",
                             "blog/first-post/cover.png",
                             "blog/first-post/index.html",
                             "blog/first-post/podcast.mp3",
                             "blog/index.html",
                             "tags/news/atom.xml",
                             "tags/news/index.html",
                             "tags/travel/atom.xml",
                             "tags/travel/index.html",
                         }))
      << r.out;
  // Feeds written again still hold every matching page of the website.
  auto it = files.find("blog/atom.xml");
  ASSERT_NE(it, files.end());
  ExpectInOrder(it->second,
                {"<title>Third post</title>", "<title>Second post &amp; more</title>",
                 "<title>First post</title>", "<title>Moved post</title>"},
                "blog/atom.xml");
}

TEST(BlogIncrementalBuild, PageOutsideTheContentDirectoryFailsWithoutOverwritingTheHomePage) {
  TempDir dir;
  const std::string site = CopyFixture("sites/minimal", dir.Join("site"));
  // A full build comes first so that a home page exists under the same id. Its content is kept,
  // and the last check of this test compares against it.
  ASSERT_EQ(Build(site + "/site.yaml", "test1").exit_code, 0);
  const std::string home = ReadFileOrDie(site + "/builds/test1/index.html");
  // The page is inside the website's directory but beside `content`, so being under the site's
  // root is not enough for a page to be accepted.
  WriteFile(site + "/elsewhere/index.md", "---\ntitle: Elsewhere\n---\nNot content.\n");

  auto r = Build(site + "/site.yaml", "test1",
                 {"--incremental", "--page", site + "/elsewhere/index.md"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  // Compares the whole output, not just its end: the path is rejected before even the "starting"
  // line is logged.
  EXPECT_EQ(r.out, "page \"" + site +
                       "/elsewhere/index.md\" is not inside the content directory \"" + site +
                       "/content\"\n");
  EXPECT_EQ(ReadFileOrDie(site + "/builds/test1/index.html"), home);
}

// ---------------------------------------------------------------------------------------------
// Failures.

// Runs a failing build of the minimal website, changed by `prepare`, and checks that the output
// ends with `message` and that nothing was written.
void ExpectBuildFailure(const std::string& message, const std::vector<std::string>& args,
                        const std::string& config,
                        const std::function<void(const std::string& site)>& prepare) {
  TempDir dir;
  const std::string site = CopyFixture("sites/minimal", dir.Join("site"));
  // Runs after the fixture is copied and before the build, and is given the copy's root directory.
  // Each call has its own copy, so changes made for one case do not reach the next.
  prepare(site);
  auto r = Build(site + "/" + config, "test1", args);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  // Only the end is compared, because the build may have logged other steps before it failed. The
  // message must be the last line.
  EXPECT_TRUE(EndsWith(r.out, message + "\n")) << r.out;
  // Conversions made before the failure may be kept in the conversion cache; nothing else.
  std::set<std::string> written = Keys(ReadTree(site + "/builds"));
  // Keys are relative to the `builds` directory, so this prefix matches the cache beside the
  // builds and not a directory of that name inside one.
  std::erase_if(written, [](const std::string& rel) { return rel.starts_with(".cache/"); });
  EXPECT_EQ(written, std::set<std::string>{}) << r.out;
}

TEST(BuildFailures, ArtifactPathsOutsideTheBuildOrNotFiles) {
  // Each case pairs the options with the expected message. The trailing backslash is treated as a
  // directory ending just like the slash, and "../build.json" is both relative and a file name, so
  // it is rejected only by the check for leaving the directory.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--data-file", "/abs"}, "build artifact path must be relative: /abs"},
      {{"--data-file", "x/"}, "build artifact path must be a file: x/"},
      {{"--log-file", "/abs/build.log"}, "build artifact path must be relative: /abs/build.log"},
      {{"--log-file", "logs\\"}, "build artifact path must be a file: logs\\"},
      {{"--data-file", "../build.json"},
       "file path \"../build.json\" is not a valid relative path"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    // The site is left unchanged, so the options are the sole cause of the failure.
    ExpectBuildFailure(message, args, "site.yaml", [](const std::string&) {});
  }
}

TEST(BuildFailures, SettingsAndContentThatCannotBeBuilt) {
  const std::string base =
      "title: Minimal site\n"
      "description: The smallest website the build accepts\n"
      "base_url: https://example.org/\n";
  // The first case has no byline and the second has a name made of blanks; both must give the same
  // error. The third needs a valid byline, otherwise the byline error would hide the one about
  // static_dir.
  const std::pair<std::string, std::string> settings[] = {
      {base, "site.byline is not valid"},
      {base + "byline:\n  name: \"  \"\n", "site.byline is not valid"},
      {base + "byline:\n  name: Min\nconfig:\n  static_dir: ../static\n",
       "site.config.static_dir: file path \"../static\" is not a valid relative path"},
  };
  for (const auto& [text, message] : settings) {
    SCOPED_TRACE(message);
    // A plain reference for the lambda to capture, since some compilers refuse to capture a
    // structured binding such as `text`.
    const std::string& replacement = text;
    ExpectBuildFailure(message, {}, "site.yaml", [&](const std::string& site) {
      WriteFile(site + "/site.yaml", replacement);
    });
  }
  // The file is renamed so that the path given to the build exists. What fails is the upper-case
  // extension, not a missing file.
  ExpectBuildFailure("unsupported file type: .YAML", {}, "site.YAML", [](const std::string& site) {
    fs::rename(site + "/site.yaml", site + "/site.YAML");
  });
  ExpectBuildFailure("build.pages is empty", {}, "site.yaml", [](const std::string& site) {
    // Puts a content directory back with a file that is not a page, so the case tested is content
    // without pages and not a missing directory.
    fs::remove_all(site + "/content");
    WriteFile(site + "/content/notes.txt", "not a page\n");
  });
}

TEST(BuildFailures, MissingLayoutFailsThatPageWhileTheOthersAreWritten) {
  TempDir dir;
  const std::string site = CopyFixture("sites/minimal", dir.Join("site"));
  // Only this page names a layout that does not exist; the home page stays valid and has to be
  // written in spite of the failure.
  WriteFile(site + "/content/about/index.md", "---\ntitle: About\nlayout: nope\n---\nAbout.\n");
  auto r = Build(site + "/site.yaml", "test1", {"--data-file", "build.json"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  // The leading newline requires the message to start on a line of its own after the earlier log
  // output.
  EXPECT_TRUE(EndsWith(r.out,
                       "\nfailed to generate \"content/about/index.md\" with error: "
                       "template resource \"" +
                           site + "/layouts/nope.html\" not found\n"))
      << r.out;
  EXPECT_TRUE(fs::exists(site + "/builds/test1/index.html"));
  EXPECT_FALSE(fs::exists(site + "/builds/test1/about/index.html"));
  // A failed build writes no result file and no summary.
  EXPECT_FALSE(fs::exists(site + "/builds/test1/build.json"));
  // "completed" is in the first line of the summary, so its absence shows that no summary was
  // printed.
  EXPECT_FALSE(Contains(r.out, "completed")) << r.out;
}

// ---------------------------------------------------------------------------------------------
// Websites at the edges of paths and settings.

TEST(BuildEdges, UntidySiteBuildsPagesWithoutRedirectsLinksOrMetadata) {
  TempDir dir;
  const std::string site = CopyFixture("sites/minimal", dir.Join("site"));
  // Replaces the whole settings file, so the required title, description, address and byline have
  // to be given again along with tidy_mode.
  WriteFile(site + "/site.yaml",
            "title: Untidy site\n"
            "description: Directive attributes stay in the output\n"
            "base_url: https://example.org/\n"
            "byline:\n  name: Min Author\n"
            "config:\n  tidy_mode: false\n");
  auto r = Build(site + "/site.yaml", "test1");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string home = ReadFileOrDie(site + "/builds/test1/index.html");
  // With tidy_mode off the directive has still been applied, as the text shows, but its attribute
  // remains in the output. With tidy_mode on, as in the JSON test below, the same heading has no
  // attribute.
  EXPECT_TRUE(Contains(home, "<h1 qm-apply=\"\">Home</h1>")) << home;
  EXPECT_TRUE(Contains(home, "<link rel=\"canonical\"")) << home;
  EXPECT_TRUE(fs::exists(site + "/builds/test1/about/index.html"));
}

TEST(BuildEdges, JsonSettingsFileCannotMoveTheWebsite) {
  TempDir dir;
  const std::string site = CopyFixture("sites/minimal", dir.Join("site"));
  // Removes the YAML settings so that the site is described by the JSON file alone.
  fs::remove(site + "/site.yaml");
  // The `uri` value names another directory. The build must go by the path on the command line, so
  // the output is expected in this site and nothing may appear at the other place.
  WriteFile(site + "/site.json",
            "{\n"
            "  \"uri\": \"file:///nonexistent/elsewhere/site.json\",\n"
            "  \"title\": \"JSON site\",\n"
            "  \"description\": \"Settings in JSON\",\n"
            "  \"base_url\": \"https://example.org/\",\n"
            "  \"byline\": {\"name\": \"Min Author\"},\n"
            "  \"config\": {\"tidy_mode\": true}\n"
            "}\n");
  auto r = Build(site + "/site.json", "test1");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Contains(ReadFileOrDie(site + "/builds/test1/index.html"), "<h1>Home</h1>"));
  EXPECT_FALSE(fs::exists("/nonexistent/elsewhere"));
}

// The website's own directory may hold characters that URLs give a meaning to.
TEST(BuildEdges, WebsiteDirectoryNamesThatMeanSomethingInUrls) {
  // In a URL, # starts a fragment, ? starts a query and % starts an escape. "50%" is an incomplete
  // escape, and "x%41y" is a complete one that would turn into "xAy" if the path were decoded once
  // too often.
  for (const std::string name : {"c#", "a?b", "50%", "x%41y"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string site = CopyFixture("sites/minimal", dir.Join(name + "/site"));
    // The data file, the static file and the page asset make the build read each kind of input
    // below the odd directory. The data file is not expected in the output, whereas the other two
    // are.
    WriteFile(site + "/data/info.yaml", "motto: odd paths\n");
    WriteFile(site + "/static/robots.txt", "User-agent: *\n");
    WriteFile(site + "/content/about/note.txt", "a page asset\n");
    auto r = Build(site + "/site.yaml", "test1",
                   {"--data-file", "build.json", "--log-file", "build.log"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(Keys(ReadTree(site + "/builds/test1")),
              (std::set<std::string>{".deploymentignore", "about/index.html", "about/note.txt",
                                     "build.json", "build.log", "index.html", "robots.txt"}))
        << r.out;
  }
}

// A content directory with such a name is published under its escaped name: the canonical URL
// names the page's own file, not a query or fragment of another URL.
TEST(BuildEdges, ContentDirectoryNamesThatMeanSomethingInUrls) {
  // Maps a directory name to its form in a URL. Only the special character is replaced: "x%41y"
  // becomes "x%2541y", where %25 stands for the percent sign and 41 stays, so decoding once gives
  // the original name.
  const std::map<std::string, std::string> escaped = {
      {"c#", "c%23"}, {"a?b", "a%3Fb"}, {"50%", "50%25"}, {"x%41y", "x%2541y"}};
  for (const auto& [name, url_name] : escaped) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string site = CopyFixture("sites/minimal", dir.Join("site"));
    WriteFile(site + "/content/" + name + "/index.md", "---\ntitle: Odd\n---\nOdd.\n");
    WriteFile(site + "/content/" + name + "/note.txt", "a page asset\n");
    auto r = Build(site + "/site.yaml", "test1");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // On disk the directory keeps its plain name; the escaped form belongs in URLs only. A web
    // server that decodes the requested path then finds the file.
    EXPECT_EQ(Keys(ReadTree(site + "/builds/test1")),
              (std::set<std::string>{"about/index.html", "index.html", name + "/index.html",
                                     name + "/note.txt"}))
        << r.out;
    const std::string page = site + "/builds/test1/" + name + "/index.html";
    // The set comparison above has already reported a missing page, so the loop moves on to the
    // next name instead of trying to read it.
    if (!fs::exists(page)) continue;
    const std::string canonical =
        "<link rel=\"canonical\" href=\"https://example.org/" + url_name + "/\">";
    EXPECT_TRUE(Contains(ReadFileOrDie(page), canonical)) << canonical << "\n"
                                                          << ReadFileOrDie(page);
  }
}

TEST(BuildEdges, TagThatClimbsOutOfTheBuildFailsAndWritesNothingOutside) {
  TempDir dir;
  const std::string site = CopyFixture("sites/minimal", dir.Join("site"));
  // Tag pages go below tags/ in the build. Joined unchecked, "../../x" would lead from
  // builds/test1/tags to builds/x, and "../../../y" to a directory y in the site's root.
  WriteFile(site + "/content/about/index.md",
            "---\ntitle: About\ntags: [\"../../x\", \"../../../y\"]\n---\nAbout.\n");
  // Taken after the page is written and from the temporary directory, one level above the site, so
  // files that land outside the website are noticed too.
  const std::set<std::string> before = Keys(ReadTree(dir.path()));
  auto r = Build(site + "/site.yaml", "test1");
  EXPECT_EQ(r.exit_code, 1) << r.out;
  // A tag that is not one path segment fails the page before any tag page is made.
  EXPECT_TRUE(EndsWith(r.out,
                       "page \"content/about/index.md\": tag \"../../x\" is not a valid tag name "
                       "(it must be one path segment)\n"))
      << r.out;
  for (const std::string& rel : Keys(ReadTree(dir.path()))) {
    // The conversion cache may keep the pages converted before the failure.
    if (before.count(rel) || rel.starts_with("site/builds/.cache/conversions/")) continue;
    // Any other new file has to be inside this build's own directory.
    EXPECT_EQ(rel.rfind("site/builds/test1/", 0), 0u) << rel << " written outside the build\n"
                                                      << r.out;
  }
}

TEST(BuildEdges, IndexAndPageFilesOfOneDirectoryLeaveOneWholeFile) {
  TempDir dir;
  const std::string site = CopyFixture("sites/minimal", dir.Join("site"));
  // Bodies of different sizes, large enough that interleaved writes would show.
  std::string index_body, page_body;
  // The index text comes to 660,000 bytes (20,000 times 33) and the page text to 392,000 (14,000
  // times 28). With unequal sizes, a short file written over a long one would also leave a visible
  // tail.
  for (int i = 0; i < 20000; ++i) index_body += "index-twin words fill this line\n\n";
  for (int i = 0; i < 14000; ++i) page_body += "page-twin other words here\n\n";
  // Both sources are published as twin/index.html, so the two pages compete for one output file.
  WriteFile(site + "/content/twin/index.md", "---\ntitle: Index twin\n---\n" + index_body);
  WriteFile(site + "/content/twin/page.md", "---\ntitle: Page twin\n---\n" + page_body);
  // Which page wins is not fixed, so the build is repeated under three ids, and each result is
  // judged by itself.
  for (const std::string id : {"a", "b", "c"}) {
    auto r = Build(site + "/site.yaml", id);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const std::string out = ReadFileOrDie(site + "/builds/" + id + "/twin/index.html");
    const bool index = Contains(out, "<h1>Index twin</h1>");
    const bool page = Contains(out, "<h1>Page twin</h1>");
    // Exactly one of the two headings must be there: having both or neither makes the values equal
    // and fails.
    EXPECT_NE(index, page) << "build " << id;
    // The hyphenated words occur only in the bodies, since the titles are spelled "Index twin" and
    // "Page twin". Finding both would mean a file mixed from two pages.
    EXPECT_FALSE(Contains(out, "index-twin") && Contains(out, "page-twin")) << "build " << id;
    // The file must end with the closing tag, which rules out a cut-off page or leftovers after
    // it. On failure only the last 200 characters are shown, because the page is very large.
    EXPECT_TRUE(EndsWith(out, "</html>")) << out.substr(out.size() > 200 ? out.size() - 200 : 0);
    // The size of the file on disk must match a logged write of it, so what was left is one
    // complete write.
    EXPECT_TRUE(Contains(
        r.out, "writing " + std::to_string(out.size()) + " bytes to " + id + "/twin/index.html\n"))
        << "build " << id;
  }
}

TEST(BuildEdges, OnlyTheBuildsDirectoryItselfIsLeftOutOfTheContent) {
  TempDir dir;
  const std::string site = CopyFixture("sites/minimal", dir.Join("site"));
  // Shares only the beginning of its name with the excluded directory, so it fails if names are
  // compared by prefix instead of as a whole.
  WriteFile(site + "/content/builds-archive/index.md", "---\ntitle: Archive\n---\nOld builds.\n");
  WriteFile(site + "/content/builds/index.md", "---\ntitle: Builds\n---\nNot a page.\n");
  auto r = Build(site + "/site.yaml", "test1");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Contains(ReadFileOrDie(site + "/builds/test1/builds-archive/index.html"),
                       "<h1>Archive</h1>"));
  EXPECT_FALSE(fs::exists(site + "/builds/test1/builds/index.html"));
}

// ---------------------------------------------------------------------------------------------
// A build keeps page texts out of memory until their page renders; templates that read other
// pages' texts (through site.pages or a feed's pages) still get them.

TEST(BuildPageTexts, TemplatesThatReadOtherPagesTextsGetThem) {
  TempDir dir;
  const std::string site = CopyFixture("sites/minimal", dir.Join("site"));
  // Page A has a "more" marker that splits its text in two, and page B has none. Both carry the
  // tag t, so the tag's page and feed have to read the texts of two other pages.
  WriteFile(site + "/content/a/index.md",
            "---\ntitle: A\ntags: [t]\n---\nFirst *alpha* text.\n\n<!--more-->\n\nAlpha more.\n");
  WriteFile(site + "/content/b/index.md", "---\ntitle: B\ntags: [t]\n---\nSecond *beta* text.\n");
  WriteFile(site + "/content/index.md", "---\ntitle: Home\nlayout: index\n---\nHome text.\n");
  // The home layout prints its own text and then, for each page of the site, the content as markup
  // and the summary through text(), which escapes it. It therefore needs texts of pages that
  // render separately.
  WriteFile(site + "/layouts/index.html",
            "<!DOCTYPE html>\n<html><body>\n<div qm-apply>${ page.content, '' }</div>\n"
            "<section qm-each=\"p in ${ site.pages }\"><h2 qm-apply>${ text(p.title) }</h2>"
            "<div qm-apply>${ p.content, '' }</div><i qm-apply>${ text(p.summary, '-') }</i>"
            "</section>\n</body></html>\n");
  // Reads `more`, the part after the marker, by way of the feed's pages. This is a different route
  // to the texts than site.pages in the home layout.
  WriteFile(site + "/layouts/tag.html",
            "<!DOCTYPE html>\n<html><body>\n"
            "<article qm-each=\"p in ${ page.feed.pages }\"><div qm-apply>${ p.more, '' }</div>"
            "</article>\n</body></html>\n");
  std::string settings = ReadFileOrDie(site + "/site.yaml");
  // The two-space indent adds the key to the mapping that ends the fixture's settings file. That
  // mapping has to stay last there, and the file has to end with a newline.
  WriteFile(site + "/site.yaml", settings + "  tag_layout: tag\n");
  auto r = Build(site + "/site.yaml", "test1");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string home = ReadFileOrDie(site + "/builds/test1/index.html");
  EXPECT_TRUE(Contains(home, "<p>Home text.</p>")) << home;
  EXPECT_TRUE(Contains(home, "<p>First <em>alpha</em> text.</p>")) << home;
  EXPECT_TRUE(Contains(home, "<p>Second <em>beta</em> text.</p>")) << home;
  // The summary went through text(), so its markup appears escaped, unlike the content checked
  // above.
  EXPECT_TRUE(Contains(home, "<i>&lt;p&gt;First")) << home;
  const std::string tag = ReadFileOrDie(site + "/builds/test1/tags/t/index.html");
  EXPECT_TRUE(Contains(tag, "<p>Alpha more.</p>")) << tag;
  const std::string feed = ReadFileOrDie(site + "/builds/test1/tags/t/atom.xml");
  // The feed uses the default output, not a layout of this test. It carries the page's HTML as
  // escaped text inside the XML.
  EXPECT_TRUE(Contains(feed, "Second &lt;em&gt;beta&lt;/em&gt; text.")) << feed;
  EXPECT_TRUE(Contains(ReadFileOrDie(site + "/builds/test1/a/index.html"), "Alpha more.")) << r.out;
  // Every page is written once, however many renders it took.
  for (const std::string page : {"index.html", "a/index.html", "tags/t/index.html"}) {
    size_t lines = 0;
    // Counts the log lines that end in this path. The "test1/" in front and the newline behind pin
    // the whole path, so "index.html" does not also count "a/index.html". The byte count is left
    // out of the search because it is not needed.
    for (size_t at = r.out.find("bytes to test1/" + page + "\n"); at != std::string::npos;
         at = r.out.find("bytes to test1/" + page + "\n", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, 1u) << page << "\n" << r.out;
  }
}

}  // namespace
}  // namespace quolm
