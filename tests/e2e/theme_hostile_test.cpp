// Hostile themes and packages against the theme commands and the build: links leading out of
// the theme or the website, names that are paths or hold control characters, packages that
// are not files, huge themes, interrupted installs and unreadable templates. Each run is
// bounded in time and memory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/hostile_support.h"
#include "support/background.h"

namespace quolm::hostile {
namespace {

using testing::ReadFileOrDie;
using testing::ReadTree;
using testing::TempDir;

// A layout or fragment that is a link to a file outside the website is skipped with a warning,
// as links in content and static files are: the file never reaches a page.
TEST(HostileThemes, BuildSkipsLayoutAndFragmentLinksLeadingOutside) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  Write(site + "/layouts/page.html",
        "<html><body><div qm-include=\"fragments/leak\"></div></body></html>");
  fs::create_directories(site + "/fragments");
  fs::create_symlink(dir.Join("outside/secret.txt"), site + "/fragments/leak.html");
  fs::create_symlink(dir.Join("outside/secret.txt"), site + "/layouts/stolen.html");
  // A link that stays inside the website is followed.
  fs::create_symlink("default.html", site + "/layouts/alias.html");
  Write(site + "/content/alias/index.md", "---\ntitle: Alias\nlayout: alias\n---\nx\n");

  ProcessResult r = RunBounded({"build", "-c", site + "/site.yaml", "--id", "b1"}, Clean());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  for (const char* link : {"fragments/leak.html", "layouts/stolen.html"}) {
    EXPECT_TRUE(Contains(r.out, std::string("warning: ") + link +
                                    ": symbolic link leads outside the website and its "
                                    "directories: skipped"))
        << link << "\n"
        << r.out;
  }
  EXPECT_TRUE(Contains(ReadFileOrDie(site + "/builds/b1/alias/index.html"), "<h1>Alias</h1>"));

  // Pages that use them fail as if the files were absent.
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"page", "fragments/leak.html"}, {"stolen", "layouts/stolen.html\" not found"}};
  for (const auto& [layout, message] : pages) {
    Write(site + "/content/use/index.md", "---\ntitle: Use\nlayout: " + layout + "\n---\nx\n");
    ProcessResult used =
        RunBounded({"build", "-c", site + "/site.yaml", "--id", "b-" + layout}, Clean());
    EXPECT_EQ(used.exit_code, 1) << used.out;
    EXPECT_TRUE(Contains(used.out, message)) << used.out;
    EXPECT_FALSE(Contains(used.out, "do not publish")) << used.out;
  }
  for (const auto& [path, content] : ReadTree(site + "/builds")) {
    EXPECT_FALSE(Contains(content, "do not publish")) << path;
  }
}

// A theme kept outside the website and linked into its themes directory may link within its
// own directory: its static files and layouts are published through such links.
TEST(HostileThemes, AThemeOutsideTheWebsiteFollowsLinksWithinItself) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  const std::string theme = dir.Join("theme");
  fs::rename(site + "/layouts", dir.Join("shared-layouts"));
  fs::create_directories(theme + "/static");
  fs::rename(dir.Join("shared-layouts"), theme + "/real-layouts");
  fs::create_symlink("real-layouts", theme + "/layouts");
  Write(theme + "/assets/logo.txt", "the theme's logo\n");
  fs::create_symlink("../assets/logo.txt", theme + "/static/logo.txt");
  fs::rename(site + "/theme.json", theme + "/theme.json");
  fs::create_directories(site + "/themes");
  fs::create_symlink(theme, site + "/themes/t");

  ProcessResult r = RunBounded(
      {"build", "-c", site + "/site.yaml", "--id", "b", "--theme", "themes/t/theme.json"}, Clean());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(Contains(r.out, "symbolic link leads outside")) << r.out;
  EXPECT_EQ(ReadFileOrDie(site + "/builds/b/logo.txt"), "the theme's logo\n");
  EXPECT_TRUE(Contains(ReadFileOrDie(site + "/builds/b/about/index.html"), "<h1>"));
}

// Migration neither rewrites a template through a link leading outside the theme nor copies
// such a file into --output; a template it cannot read fails the run, naming it.
TEST(HostileThemes, MigrationKeepsToTheThemeAndReportsUnreadableTemplates) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  Write(dir.Join("outside/legacy.html"), "<p qm-not=\"x\">outside</p>");
  const std::string theme = dir.Join("site/t");
  Write(theme + "/theme.json", "{}");
  Write(theme + "/fragments/ok.html", "<p qm-not=\"y\">ok</p>");
  fs::create_symlink(dir.Join("outside/legacy.html"), theme + "/fragments/out.html");
  fs::create_directories(theme + "/static");
  fs::create_directories(theme + "/layouts");
  fs::create_symlink(dir.Join("outside/secret.txt"), theme + "/static/secret.txt");
  fs::create_symlink("missing.html", theme + "/layouts/gone.html");
  const auto before = Outside(dir);

  ProcessResult copied = RunBounded(
      {"theme", "migrate", "-t", theme + "/theme.json", "--output", dir.Join("site/copy")},
      Clean());
  EXPECT_EQ(copied.exit_code, 1) << copied.out;
  EXPECT_TRUE(Contains(copied.out,
                       "warning: static/secret.txt: symbolic link leads outside the theme: "
                       "skipped\n"))
      << copied.out;
  EXPECT_EQ(ReadTree(dir.Join("site/copy")),
            (std::map<std::string, std::string>{
                {"fragments/ok.html", "<p qm-if=\"!${ y }\">ok</p>"}, {"theme.json", "{}"}}));

  ProcessResult in_place = RunBounded({"theme", "migrate", "-t", theme + "/theme.json"}, Clean());
  EXPECT_EQ(in_place.exit_code, 1) << in_place.out;
  for (const ProcessResult* r : {&copied, &in_place}) {
    EXPECT_TRUE(Contains(r->out,
                         "failed fragments/out.html: symbolic link leads outside the "
                         "theme: skipped\n"))
        << r->out;
    EXPECT_TRUE(Contains(r->out, "failed layouts/gone.html: read file: stat " + theme +
                                     "/layouts/gone.html: no such file or directory\n"))
        << r->out;
    EXPECT_TRUE(Contains(r->out,
                         "results: 1 migrated, 0 warned, 0 declined, 0 unresolved, "
                         "2 failed\noptional: 0 found, 0 removed, 0 retained\n"
                         "result: failed\nmigration incomplete\n"))
        << r->out;
  }
  EXPECT_EQ(ReadFileOrDie(theme + "/fragments/ok.html"), "<p qm-if=\"!${ y }\">ok</p>");
  EXPECT_EQ(Outside(dir), before);
}

// The default package name is one file in the working directory: a name that is a path (or
// anything an install would refuse) is refused before anything is written.
TEST(HostileThemes, PackageRefusesNamesAnInstallWouldRefuse) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"name": ")" + dir.Join("outside/abs") + R"(", "version": "1"})",
       "theme name \"" + dir.Join("outside/abs") + "\" is not a single path segment"},
      {R"({"name": "../../outside/up", "version": "1"})",
       "theme name \"../../outside/up\" is not a single path segment"},
      {R"({"name": "t", "version": "1/../../x"})",
       "theme version \"1/../../x\" is not a single path segment"},
      {R"({"name": "t\u001b]0;owned\u0007", "version": "1"})",
       "theme name \"t\\x1b]0;owned\\a\" contains control characters"},
  };
  for (const auto& [json, message] : cases) {
    Write(dir.Join("work/theme.json"), json);
    const auto before = Outside(dir);
    ProcessResult r =
        RunBounded({"theme", "package", "-c", site + "/site.yaml"}, Clean(dir.Join("work")));
    EXPECT_EQ(r.exit_code, 1) << json;
    EXPECT_TRUE(Contains(r.out, message)) << r.out;
    EXPECT_EQ(Outside(dir), before) << json;
  }
}

// A theme with a file of half a gigabyte is packaged and installed within a memory bound that
// a copy of the file in memory (let alone two) would not fit: contents stream.
TEST(HostileThemes, PackagingStreamsLargeFiles) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  Write(site + "/site.yaml",
        ReadFileOrDie(site + "/site.yaml") + "theme_install:\n  max_bytes: 2000000000\n");
  Write(dir.Join("big/theme.json"), R"({"name":"big","version":"1"})");
  Write(dir.Join("big/static/video.bin"), "");
  ASSERT_EQ(::truncate(dir.Join("big/static/video.bin").c_str(), 1L << 29), 0);
  ProcessResult packed = RunBounded({"theme", "package", "-c", site + "/site.yaml"},
                                    Clean(dir.Join("big")), 512L * 1024);
  ASSERT_EQ(packed.exit_code, 0) << packed.out;
  EXPECT_TRUE(Contains(packed.out, "file \"static/video.bin\" written (536870912 bytes)\n"))
      << packed.out;
  ProcessResult installed =
      RunBounded({"theme", "install", "-c", site + "/site.yaml", "-f", dir.Join("big/big-v1.zip")},
                 Clean(), 512L * 1024);
  ASSERT_EQ(installed.exit_code, 0) << installed.out;
  struct stat st {};
  ASSERT_EQ(::stat((site + "/themes/big/1/static/video.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1L << 29);
}

// SIGINT during the extraction removes the staging directory; the install can be repeated.
TEST(HostileThemes, AnInterruptedInstallLeavesNothing) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  Write(dir.Join("many/theme.json"), R"({"name":"many","version":"1"})");
  for (int i = 0; i < 20000; ++i) {
    Write(dir.Join("many/static/f" + std::to_string(i) + ".txt"), "x");
  }
  ASSERT_EQ(RunBounded({"theme", "package", "-c", site + "/site.yaml"}, Clean(dir.Join("many")))
                .exit_code,
            0);
  const std::vector<std::string> install = {
      "theme", "install", "-c", site + "/site.yaml", "-f", dir.Join("many/many-v1.zip")};
  auto staging = [&] {
    if (!fs::exists(site + "/themes/many")) return false;
    for (const auto& e : fs::directory_iterator(site + "/themes/many")) {
      if (e.path().filename().string().rfind(".1.install-", 0) == 0) return true;
    }
    return false;
  };
  auto running = testing::StartQuolmctl(install, Clean());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!staging() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(staging()) << running->Output();
  running->Signal(SIGINT);
  EXPECT_EQ(running->Wait(std::chrono::seconds(60)), 1) << running->Output();
  EXPECT_TRUE(Contains(running->Output(), "failed to extract package: installation interrupted"))
      << running->Output();
  EXPECT_FALSE(fs::exists(site + "/themes/many"));

  ProcessResult again = RunBounded(install, Clean());
  EXPECT_EQ(again.exit_code, 0) << again.out;
}

// A theme.json that cannot be read is listed with its defaults after a warning.
TEST(HostileThemes, ListingKeepsUnreadableThemesWithAWarning) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  Write(site + "/themes/good/1/theme.json", "{\"name\":\"good\",\"version\":\"1\"}");
  fs::create_directories(site + "/themes/gone/1");
  fs::create_symlink("missing.json", site + "/themes/gone/1/theme.json");
  Write(site + "/themes/odd/1/theme.json", "{\"name\":\"o\\u001b[2Jdd\",\"version\":\"1\"}");
  ProcessResult r = RunBounded({"theme", "ls", "-c", site + "/site.yaml"}, Clean());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string gone = site + "/themes/gone/1/theme.json";
  EXPECT_TRUE(Contains(r.out, "theme \"" + gone + "\" warning: ")) << r.out;
  const std::string row = r.out.substr(r.out.find("\n" + gone + " "));
  const std::string line = row.substr(0, row.find('\n', 1));
  EXPECT_TRUE(Contains(line, " Untitled Theme ") && Contains(line, " 0.0.0")) << r.out;
  EXPECT_TRUE(Contains(r.out, "o\\x1b[2Jdd")) << r.out;
  EXPECT_FALSE(Contains(r.out, "\x1b")) << r.out;
}

}  // namespace
}  // namespace quolm::hostile
