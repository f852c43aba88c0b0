/*
 * These tests cover a build from its small parts up to whole runs: size formatting, counters, path
 * checks, validation order, the JSON result, the deployment ignore file and the log stream. The
 * path and validation tests only compute on strings, while the Execute tests copy a fixture
 * website into a temporary directory and build it there. A run writes its messages to the stream
 * in build.out and its totals to Result(), so the tests read the log, the build directory and the
 * result after Execute returns.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "base/path.h"
#include "site/build.h"
#include "site/log.h"
#include "support/process.h"

namespace quolm::site {
namespace {

namespace fs = std::filesystem;
using quolm::testing::ReadFileOrDie;
using quolm::testing::TempDir;
using ::testing::HasSubstr;

TEST(ByteSize, UnitsOfTheSummary) {
  // The unit is chosen from the byte count before rounding. 1048575 is one byte short of a
  // megabyte, so it is divided by 1024 to 1023.999 and prints as `1024.0 KB`. Bytes have no
  // decimals, KB and MB have one, GB has three.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {2097152, "2.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.000 GB"},
      {5368709120, "5.000 GB"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(ByteSize(bytes), want) << bytes;
}

TEST(Counter, LowerCasedKeysAndWholeCountsUnderConcurrency) {
  Counter c;
  EXPECT_TRUE(c.Map().empty());
  c.Increment(1, "News");
  c.Increment(2, "NEWS");
  c.Increment(5, "css/Site.CSS");
  // Lower-casing must cover letters beyond ASCII: a byte-wise tolower would leave these two
  // spellings as separate keys with a count of 1 each.
  c.Increment(1, "Été");
  c.Increment(1, "été");
  c.Increment(1, "ÖKOLOGIE");
  EXPECT_EQ(c.Map(), (std::map<std::string, int64_t>{
                         {"css/site.css", 5}, {"news", 3}, {"été", 2}, {"ökologie", 1}}));
  c.Reset();
  EXPECT_TRUE(c.Map().empty());

  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&c, t] {
      for (int i = 0; i < 1000; ++i) {
        c.Increment(1, t % 2 ? "Pages" : "pages");
        // Taking snapshots while other threads write checks that Map() can run alongside
        // Increment.
        if (i % 100 == 0) (void)c.Map();
      }
    });
  }
  for (auto& t : threads) t.join();
  // Eight threads add 1000 each, half of them under `Pages`, so a lost update or a key that isn't
  // folded would miss 8000.
  EXPECT_EQ(c.Map(), (std::map<std::string, int64_t>{{"pages", 8000}}));
}

class BuildPaths : public ::testing::Test {
 protected:
  TempDir dir_;
  Build build_;
  // The initializer reads dir_, so dir_ must stay declared above it: members are initialized in
  // declaration order.
  std::string root_ = dir_.Join("builds/unit");

  void SetUp() override { build_.uri = base::Url{.path = root_}; }
};

TEST_F(BuildPaths, AbsolutePathAcceptsOnlyCleanRelativePaths) {
  // `..hidden` is an ordinary name that merely starts with two dots, so a plain prefix test for
  // `..` would be wrong. Paths such as `a//b` are refused, not tidied up, even though they stay
  // inside the root.
  const std::pair<const char*, std::string> cases[] = {
      {"index.html", root_ + "/index.html"},
      {"blog/post/index.html", root_ + "/blog/post/index.html"},
      {"..hidden", root_ + "/..hidden"},
      {"/etc/passwd", "build path must be relative: /etc/passwd"},
      {"../x", "file path \"../x\" is not a valid relative path"},
      {"a/../../x", "file path \"a/../../x\" is not a valid relative path"},
      {"a//b", "file path \"a//b\" is not a valid relative path"},
      {"a/./b", "file path \"a/./b\" is not a valid relative path"},
      {"dir/", "file path \"dir/\" is not a valid relative path"},
      {"a\\b", "file path \"a\\\\b\" must use slash separators"},
  };
  for (const auto& [rel, want] : cases) {
    auto r = build_.AbsolutePath(rel);
    EXPECT_EQ(r.ok() ? *r : r.error().message(), want) << rel;
  }
  Build none;
  EXPECT_EQ(none.AbsolutePath("x").error().message(), "build.uri is required");
  EXPECT_EQ(none.RelativePath("x").error().message(), "build.uri is required");
}

TEST_F(BuildPaths, RelativePathStaysInsideTheBuildRoot) {
  const std::string parent = dir_.Join("builds");
  // Here the path is normalized before it is compared, so `/../unit/d` leaves the root, comes back
  // and yields `d`. The root must match by whole components: builds/unit2 shares the text of
  // builds/unit but is another directory. Errors show the normalized path, which is why `/..` is
  // reported as the parent.
  const std::pair<std::string, std::string> cases[] = {
      {root_ + "/a/b.html", "a/b.html"},
      {root_ + "/..x", "..x"},
      {root_ + "/a/../c", "c"},
      {root_ + "/../unit/d", "d"},
      {root_ + "/..", "build path \"" + parent + "\" is outside build root \"" + root_ + "\""},
      {parent + "/other/x",
       "build path \"" + parent + "/other/x\" is outside build root \"" + root_ + "\""},
      {parent + "/unit2/x",
       "build path \"" + parent + "/unit2/x\" is outside build root \"" + root_ + "\""},
      {"/etc/passwd", "build path \"/etc/passwd\" is outside build root \"" + root_ + "\""},
  };
  for (const auto& [path, want] : cases) {
    auto r = build_.RelativePath(path);
    EXPECT_EQ(r.ok() ? *r : r.error().message(), want) << path;
  }
}

TEST(BuildValidate, ReportsTheFirstProblemInOrder) {
  struct Case {
    const char* want;
    std::function<void(Build&)> change;
  };
  // Most cases plant two problems, and the message shows which check runs first. The order is uri,
  // absolute paths, trailing separators, unclean paths, then pages. The empty message of the first
  // case means the build is valid.
  const Case cases[] = {
      {"", [](Build&) {}},
      {"build.uri is required",
       [](Build& b) {
         b.uri.reset();
         b.config.data_file = "/abs";
       }},
      {"build artifact path must be relative: /abs/data.json",
       [](Build& b) {
         b.config.data_file = "/abs/data.json";
         b.config.log_file = "/abs/build.log";
       }},
      {"build artifact path must be relative: /abs/build.log",
       [](Build& b) {
         // Each check goes over both artifact paths before the next one starts: the absolute log
         // path is reported ahead of the trailing slash in data_file.
         b.config.data_file = "dir/";
         b.config.log_file = "/abs/build.log";
       }},
      {"build artifact path must be a file: dir/",
       [](Build& b) {
         b.config.data_file = "dir/";
         b.config.log_file = "logs\\";
       }},
      {"build artifact path must be a file: logs\\",
       [](Build& b) {
         b.config.data_file = "../x.json";
         b.config.log_file = "logs\\";
       }},
      {"file path \"../x.json\" is not a valid relative path",
       [](Build& b) {
         b.config.data_file = "../x.json";
         b.pages.reset();
       }},
      {"file path \"a/./build.log\" is not a valid relative path",
       [](Build& b) { b.config.log_file = "a/./build.log"; }},
      {"build.pages is required", [](Build& b) { b.pages.reset(); }},
      {"build.pages is empty", [](Build& b) { b.pages->items.clear(); }},
  };
  for (const Case& c : cases) {
    Build b;
    b.uri = base::Url{.path = "/site/builds/x"};
    b.config.data_file = "build.json";
    b.config.log_file = "logs/build.log";
    b.pages = std::make_shared<Pages>();
    // The page list needs one entry, since an empty list is itself an error. Each case then breaks
    // this otherwise valid build.
    b.pages->items.push_back(std::make_shared<Page>());
    c.change(b);
    EXPECT_EQ(b.Validate().message(), c.want);
  }
}

TEST(BuildResult, JsonKeysAreOmittedWhenEmpty) {
  BuildResult empty;
  // The three numbers are written even when zero; the id, the uri and the maps disappear when
  // empty.
  EXPECT_EQ(*empty.ToJSON(),
            "{\n\t\"duration_ms\": 0,\n\t\"feed_count\": 0,\n\t\"page_count\": 0\n}\n");

  BuildResult full;
  full.id = "b1";
  full.uri = "/site/builds/b1";
  full.page_count = 3;
  full.feed_count = 1;
  full.assets = {{"css/site.css", 1}};
  full.tags = {{"go", 2}};
  full.bytes = {{"pages", 100}, {"assets", 20}, {"feeds", 3}};
  full.duration_ms = 42;
  const std::string text = *full.ToJSON();
  // Keys come out in alphabetical order whatever the order of assignment: bytes is filled as
  // pages, assets, feeds and printed as assets, feeds, pages. Indentation is by tabs and the text
  // ends with a newline.
  EXPECT_EQ(text,
            "{\n"
            "\t\"assets\": {\n\t\t\"css/site.css\": 1\n\t},\n"
            "\t\"bytes\": {\n\t\t\"assets\": 20,\n\t\t\"feeds\": 3,\n\t\t\"pages\": 100\n\t},\n"
            "\t\"duration_ms\": 42,\n"
            "\t\"feed_count\": 1,\n"
            "\t\"id\": \"b1\",\n"
            "\t\"page_count\": 3,\n"
            "\t\"tags\": {\n\t\t\"go\": 2\n\t},\n"
            "\t\"uri\": \"/site/builds/b1\"\n"
            "}\n");
}

// A copy of the minimal fixture website built by a Build in this process.
struct MinimalBuild {
  TempDir dir;
  // site is derived from dir and root from site, so these members must keep their order.
  std::string site = dir.Join("site");
  std::string root = site + "/builds/unit";
  Build build;
  std::ostringstream log;

  MinimalBuild() {
    // Working on a copy keeps build output out of the source tree's fixtures and gives each test a
    // fresh site.
    fs::copy(std::string(QUOLM_TEST_FIXTURES) + "/sites/minimal", site,
             fs::copy_options::recursive);
    build.website = std::make_shared<Website>();
    build.website->uri = base::Url{.path = site + "/site.yaml"};
    build.id = "unit";
    build.uri = base::Url{.path = root};
    // The build points at this object's own log member, so a MinimalBuild must stay where it was
    // constructed; a moved one would still refer to the old stream.
    build.out = &log;
  }
  void WriteIgnore(const std::string& text) const {
    // The build directory doesn't exist before Execute, so it is created here to hold a file that
    // the run will find.
    fs::create_directories(root);
    std::ofstream(root + "/.deploymentignore", std::ios::binary) << text;
  }
};

TEST(BuildDeploymentIgnore, EntriesAreNormalizedAndAddedOnlyWhenMissing) {
  struct Case {
    const char* name;
    std::optional<std::string> existing;
    std::string data_file, log_file;
    std::string want;  // content after the build
    bool rewritten;
  };
  // Entries are compared after trimming spaces, dropping leading slashes and turning backslashes
  // into slashes. `  /build.json  ` thus already covers build.json, and the file stays byte for
  // byte as it was. In the third case build.log is missing, so the whole file is rewritten:
  // `//out\build.json` becomes out/build.json, and the blank line and the second node_modules go.
  const Case cases[] = {
      {"both artifacts", std::nullopt, "out/build.json", "build.log", "out/build.json\nbuild.log\n",
       true},
      {"present after normalization", "\n  /build.json  \n\n", "build.json", "",
       "\n  /build.json  \n\n", false},
      {"backslashes and repeats", "//out\\build.json\n\nnode_modules\nnode_modules\n",
       "out/build.json", "build.log", "out/build.json\nnode_modules\nbuild.log\n", true},
      {"no artifacts", "keep\n", "", "", "keep\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MinimalBuild m;
    if (c.existing) m.WriteIgnore(*c.existing);
    m.build.config.data_file = c.data_file;
    m.build.config.log_file = c.log_file;
    ASSERT_FALSE(m.build.Execute()) << m.log.str();
    const std::string ignore = m.root + "/.deploymentignore";
    EXPECT_EQ(fs::exists(ignore) ? ReadFileOrDie(ignore) : "(none)",
              c.existing || c.rewritten ? c.want : "(none)");
    // The size is that of the whole new content, not of the added lines: the first case writes 15
    // + 10 = 25 bytes. The line must be absent when nothing was rewritten.
    const std::string line =
        "writing " + std::to_string(c.want.size()) + " bytes to unit/.deploymentignore\n";
    EXPECT_EQ(m.log.str().find(line) != std::string::npos, c.rewritten) << m.log.str();
  }
}

TEST(BuildDeploymentIgnore, AnUnreadableFileIsSkippedAndTheBuildSucceeds) {
  MinimalBuild m;
  // A directory under the file's name makes reading fail for every user, whereas permission bits
  // wouldn't stop root.
  fs::create_directories(m.root + "/.deploymentignore");
  m.build.config.data_file = "build.json";
  ASSERT_FALSE(m.build.Execute()) << m.log.str();
  EXPECT_THAT(m.log.str(), HasSubstr("deployment ignore skipped: "));
  EXPECT_THAT(m.log.str(), HasSubstr("build \"unit\" completed\n"));
  EXPECT_TRUE(fs::exists(m.root + "/build.json"));
}

TEST(BuildExecute, NeedsABuildDirectoryAndAFullBuildUsesTheWebsitePages) {
  Build none;
  EXPECT_EQ(none.Execute().message(), "build.uri is required");

  MinimalBuild given;
  // Without the incremental flag the caller may not supply pages, and with it the caller must, as
  // the next case shows.
  given.build.pages = std::make_shared<Pages>();
  given.build.pages->items.push_back(std::make_shared<Page>());
  EXPECT_EQ(given.build.Execute().message(),
            "build.pages is only supported for incremental builds");

  MinimalBuild incremental;
  incremental.build.incremental = true;
  EXPECT_EQ(incremental.build.Execute().message(),
            "build.pages is required for incremental builds");

  // The same Build executed twice starts from fresh counters and the website's own pages.
  MinimalBuild twice;
  ASSERT_FALSE(twice.build.Execute()) << twice.log.str();
  // Counters carried over from the first run would give a page_count of 4, and pages left behind
  // in build.pages would get this run refused as above.
  ASSERT_FALSE(twice.build.Execute()) << twice.log.str();
  BuildResult r = *twice.build.Result();
  EXPECT_EQ(r.page_count, 2);
  EXPECT_EQ(r.id, "unit");
  EXPECT_EQ(r.uri, twice.root);
  EXPECT_EQ(r.bytes.count("pages"), 1u);
}

TEST(LogStream, MessagesFromParallelWritersStayWhole) {
  TempDir dir;
  std::ostringstream primary;
  LogStream log(&primary);
  ASSERT_FALSE(log.OpenFile(dir.Join("build.log")));
  constexpr int kThreads = 8, kMessages = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kMessages; ++i) {
        // Messages of different lengths, each one formatted print.
        std::string text = "thread " + std::to_string(t) + " message " + std::to_string(i) + " " +
                           std::string(static_cast<size_t>(t * 37 + i % 50), 'a' + t) + "\n";
        Print(log, text);
      }
    });
  }
  for (auto& t : threads) t.join();
  // The file is closed only after all writers have joined and before it is read back, so that no
  // buffered text is missing from the comparison.
  log.CloseFile();

  for (const std::string& out : {primary.str(), ReadFileOrDie(dir.Join("build.log"))}) {
    std::istringstream lines(out);
    std::set<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
      int t = -1, i = -1;
      char tail[8] = {};
      // Two conversions are enough because the filler can be empty: thread 0 has 0 * 37 + i % 50
      // letters, which is none for message 0, 50 and so on.
      ASSERT_EQ(std::sscanf(line.c_str(), "thread %d message %d %1s", &t, &i, tail) >= 2, true)
          << line;
      // The line is rebuilt from the two parsed numbers, so a message cut short or mixed with
      // another fails here. Thread 2, message 51 must carry 2 * 37 + 1 = 75 times the letter c.
      const std::string want = "thread " + std::to_string(t) + " message " + std::to_string(i) +
                               " " + std::string(static_cast<size_t>(t * 37 + i % 50), 'a' + t);
      ASSERT_EQ(line, want);
      seen.insert(line);
    }
    // All 3200 distinct messages must turn up, though in no fixed order between threads.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kMessages));
    // Both outputs must also agree on the order, so a message has to reach the stream and the file
    // as one step.
    EXPECT_EQ(out, primary.str());
  }
}

}  // namespace
}  // namespace quolm::site
