// Hostile input against the build and `cms`, group two: reads and writes outside the website
// through build identifiers, links in the builds directory or among the site's files, a
// builds directory inside a directory the build reads, and names with backslashes. Each run
// is bounded in time and memory and must leave everything outside the website as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/hostile_support.h"

namespace quolm::hostile {
namespace {

using testing::ReadFileOrDie;
using testing::ReadTree;
using testing::TempDir;

// Sets up websites whose build identifier, links, settings or names point outside the place where
// the build may read or write, and checks that the program refuses or skips them with a certain
// message. The tests follow one pattern: make a website, plant the trap, take a snapshot, run the
// program, then compare. ReadTree over the temporary directory is used where nothing at all may
// change, and Outside where the build may write inside the website. BuildSite takes the identifier
// as a parameter because it is itself one of the inputs under test.
ProcessResult BuildSite(const std::string& site, const std::string& id,
                        std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"build", "-c", site + "/site.yaml", "--id", id};
  args.insert(args.end(), extra.begin(), extra.end());
  return RunBounded(args, Clean());
}

TEST(HostilePaths, BuildIdsThatAreNotOneSegmentOrHoldControlsFailBeforeAnythingIsWritten) {
  // An empty --id is no hostile value: the option then takes its default, a fresh identifier.
  const std::pair<std::string, std::string> cases[] = {
      {"../../x", "must be one path segment"},
      {"../content", "must be one path segment"},
      {"..", "must be one path segment"},
      {".", "must be one path segment"},
      {"a/b", "must be one path segment"},
      {"a\\b", "must be one path segment"},
      {"/tmp/x", "must be one path segment"},
      {"two\nlines", "invalid build id \"two\\nlines\": it must not contain control characters"},
      {"\x1b]0;owned\x07",
       "invalid build id \"\\x1b]0;owned\\a\": it must not contain control characters"},
      {"tab\tbed", "it must not contain control characters"},
  };
  // Each identifier gets a fresh website, so a file written for one case cannot hide in the
  // snapshot of the next.
  for (const auto& [id, message] : cases) {
    SCOPED_TRACE(id);
    TempDir dir;
    const std::string site = MakeSite(dir);
    const auto before = ReadTree(dir.path());
    auto r = BuildSite(site, id);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, message)) << r.out;
    EXPECT_EQ(ReadTree(dir.path()), before);
    // Not even an empty builds directory may be created for a refused identifier.
    EXPECT_FALSE(fs::exists(site + "/builds"));
  }
}

TEST(HostilePaths, LogFileAndDeploymentIgnoreNeverGoThroughLinks) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  const std::string build = site + "/builds/b1";
  // The build directory is made in advance so that the links already sit at the names the build is
  // going to use.
  fs::create_directories(build);
  Write(dir.Join("outside/ignore"), "outside-line\n");
  fs::create_symlink(dir.Join("outside/secret.txt"), build + "/build.log");
  fs::create_symlink(dir.Join("outside/ignore"), build + "/.deploymentignore");
  // Taken after outside/ignore was written, so that the test's own file does not count as a
  // change.
  const auto before = Outside(dir);
  // The log file name is relative and ends up inside the build directory, exactly where the link
  // was planted.
  auto r = BuildSite(site, "b1", {"--log-file", "build.log", "--data-file", "result.json"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Outside(dir), before);
  // The log replaced the link; the ignore file was not read through it.
  EXPECT_FALSE(fs::is_symlink(build + "/build.log"));
  // The closing message must be in the new file, which shows that the log was really written and
  // not just dropped when the link was found.
  EXPECT_TRUE(Contains(ReadFileOrDie(build + "/build.log"), "build \"b1\" completed"));
  // An ignore file that is a link is reported and passed over; the build still succeeds, as the
  // exit code above shows.
  EXPECT_TRUE(Contains(r.out, "deployment ignore skipped: ")) << r.out;
}

TEST(HostilePaths, ALogFileThatIsADirectoryFailsBeforeTheBuild) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  // A directory takes the place of the log file. Unlike the link in the test above, it is not
  // replaced but ends the run.
  fs::create_directories(site + "/builds/b1/logs");
  auto r = BuildSite(site, "b1", {"--log-file", "logs"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "build log file \"logs\" is a directory")) << r.out;
  // "starting" must be absent from the output, so the refusal comes before the build announces
  // itself.
  EXPECT_FALSE(Contains(r.out, "starting")) << r.out;
  EXPECT_TRUE(fs::is_directory(site + "/builds/b1/logs"));
  EXPECT_FALSE(fs::exists(site + "/builds/b1/index.html"));
}

TEST(HostilePaths, LinkedDirectoriesInsideTheBuildDirectoryAreNotWrittenThrough) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  fs::create_directories(site + "/builds/b1");
  fs::create_directories(dir.Join("outside/about"));
  // The page about/index.html would pass through this link and land in outside/about. A link in
  // the middle of an output path makes the build fail, whereas the one at the log file's own name
  // was replaced.
  fs::create_symlink(dir.Join("outside/about"), site + "/builds/b1/about");
  const auto before = Outside(dir);
  auto r = BuildSite(site, "b1");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "is outside build root")) << r.out;
  EXPECT_EQ(Outside(dir), before);
  // Names the exact file that following the link would have created.
  EXPECT_FALSE(fs::exists(dir.Join("outside/about/index.html")));
}

TEST(HostilePaths, LinksLeadingOutsideTheWebsiteAreSkippedWithAWarning) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  const std::string secret = dir.Join("outside/secret.txt");
  Write(dir.Join("outside/leak.yaml"), "leaked: true\n");
  // create_directories accepts directories that already exist, so this works whether or not
  // MakeSite made them.
  for (const char* d : {"/static", "/data"}) fs::create_directories(site + d);
  // The three links cover the three places the build reads from: static files, files beside a
  // page, and data files.
  fs::create_symlink(secret, site + "/static/passwd");
  fs::create_symlink(secret, site + "/content/about/id_rsa");
  fs::create_symlink(dir.Join("outside/leak.yaml"), site + "/data/leak.yaml");
  // Links that stay inside the website keep working.
  Write(site + "/notes/shared.txt", "shared\n");
  // A relative link is resolved from the directory that holds it: two levels up from content/about
  // and one level up from static both lead to the website's notes directory.
  fs::create_symlink("../../notes/shared.txt", site + "/content/about/shared.txt");
  fs::create_symlink("../notes/shared.txt", site + "/static/shared.txt");
  const auto before = Outside(dir);
  auto r = BuildSite(site, "b1");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Each link must be named in its own warning, by its path relative to the website.
  for (const char* link : {"static/passwd", "content/about/id_rsa", "data/leak.yaml"}) {
    EXPECT_TRUE(Contains(
        r.out, std::string("warning: ") + link + ": symbolic link leads outside the website"))
        << link << "\n"
        << r.out;
  }
  const auto built = ReadTree(site + "/builds/b1");
  for (const auto& [rel, content] : built) {
    // Searches the content of every published file, so the text is found even under a name other
    // than the link's.
    EXPECT_FALSE(Contains(content, "do not publish")) << rel;
  }
  EXPECT_EQ(built.count("passwd"), 0u);
  EXPECT_EQ(built.count("about/id_rsa"), 0u);
  // The links that stay inside must still be published, so a rule that refused all links would
  // fail here.
  EXPECT_EQ(built.count("shared.txt"), 1u);
  EXPECT_EQ(built.count("about/shared.txt"), 1u);
  EXPECT_EQ(Outside(dir), before);
}

TEST(HostilePaths, BuildsDirectoryInsideContentStaticOrDataIsRefused) {
  // The values cover a source directory itself and directories below content, static and data.
  for (const std::string builds : {"content", "content/builds", "static/out", "data/b"}) {
    SCOPED_TRACE(builds);
    TempDir dir;
    const std::string site = MakeSite(dir);
    // The file is read completely before Write replaces it. The two leading spaces make builds_dir
    // a key of the mapping the file ends with, so this relies on site.config coming last in what
    // MakeSite writes.
    Write(site + "/site.yaml",
          ReadFileOrDie(site + "/site.yaml") + "  builds_dir: " + builds + "\n");
    // Taken after the settings were changed, so that any difference comes from the build.
    const auto before = ReadTree(dir.path());
    auto r = BuildSite(site, "b1");
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "site.config.builds_dir \"" + builds + "\" is inside the"))
        << r.out;
    EXPECT_EQ(ReadTree(dir.path()), before);
  }
}

TEST(HostilePaths, BackslashesAndControlsInSlugsAndContentTypePathsAreRefusedAtCreation) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  const auto before = ReadTree(dir.path());
  // In the expected messages a slug's backslash is printed as it is, while control characters
  // appear in escaped form, such as \n for a line break.
  const std::pair<std::string, std::string> slugs[] = {
      {"a\\b", "page.slug cannot contain a backslash (a\\b)"},
      {"two\nlines", "page.slug cannot contain a control character (two\\nlines)"},
      {"\x1b[2Jx", "page.slug cannot contain a control character (\\x1b[2Jx)"},
  };
  for (const auto& [value, message] : slugs) {
    auto slug = RunBounded(
        {"cms", "new", "page", "-c", site + "/site.yaml", "--slug", value, "--title", "T"},
        Clean());
    EXPECT_EQ(slug.exit_code, 1) << slug.out << slug.err;
    EXPECT_TRUE(Contains(slug.out, message)) << slug.out;
    // All slugs share one website, which works because each refused creation must leave the tree
    // as it was.
    EXPECT_EQ(ReadTree(dir.path()), before);
  }

  // Single quotes make YAML take the backslash literally, so the path is posts\sub with one
  // backslash. The slug "x" is harmless, which leaves the type's path as the cause of the failure.
  Write(site + "/types/odd.yaml",
        "metadata:\n  name: odd\nspec:\n  layout: default\n  format: md\n"
        "  uri_resolver: manual\n  path: 'posts\\sub'\n");
  const auto with_type = ReadTree(dir.path());
  auto type = RunBounded(
      {"cms", "new", "page", "-c", site + "/site.yaml", "--slug", "x", "--content-type", "odd"},
      Clean());
  EXPECT_EQ(type.exit_code, 1) << type.out << type.err;
  // This message quotes the path with its backslash doubled, unlike the slug messages above.
  EXPECT_TRUE(Contains(type.out, "unsafe relative path \"posts\\\\sub\": it contains a backslash"))
      << type.out;
  EXPECT_EQ(ReadTree(dir.path()), with_type);
  // Shows that the snapshots do differ once a file is added, so the equality checks in this test
  // would notice a stray one.
  EXPECT_NE(before, with_type);
}

}  // namespace
}  // namespace quolm::hostile
