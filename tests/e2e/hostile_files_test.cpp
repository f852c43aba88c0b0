// Careless and hostile input that used to lose or corrupt files, group three: temporary files
// of interrupted writes, racing page creations, draft markers written as words, unknown
// content types, pages colliding on one output file, and control characters in what the
// program prints. Each run is bounded in time and memory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

#include "e2e/hostile_support.h"

namespace quolm::hostile {
namespace {

using testing::ReadFileOrDie;
using testing::ReadTree;
using testing::TempDir;

// Plants awkward files in small throwaway websites, or races and interrupts the program, then
// checks the exit code, the printed text and what is left on disk. Tests work in their own
// temporary directory with a website from MakeSite, and builds go to builds/b1, where the results
// are read back. Where a run must not change anything, a snapshot from Outside or ReadTree is
// taken after the planting and before the run, and compared afterwards. The interruption test
// starts the binary itself, since it needs the process id to send a signal.
ProcessResult BuildSite(const std::string& site, std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"build", "-c", site + "/site.yaml", "--id", "b1"};
  args.insert(args.end(), extra.begin(), extra.end());
  return RunBounded(args, Clean());
}

TEST(HostileFiles, TemporaryFilesAreNeverPublishedAndLongNamesAre) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  // What an interrupted write leaves, in the names of this version and of earlier ones.
  Write(site + "/static/.quolm-tmp-k2j4h5g6f7", "half a file");
  // This older form hides the target's name inside the temporary one, so a rule that knows just
  // the ".quolm-tmp-" prefix would let it through. Both forms are planted under static and under
  // content, which reach the build by different routes.
  Write(site + "/static/.logo.png.tmp-Ab12Cd", "half a file");
  Write(site + "/content/about/.photo.jpg.tmp-Zz99yy", "half a file");
  Write(site + "/content/.quolm-tmp-0123456789", "half a page");
  // Names of 244 to 255 bytes are published (a temporary suffix used to make them too long).
  const std::string long_name = std::string(250, 'n') + ".txt";
  // The name is 250 + 4 = 254 bytes long, one below the usual limit of 255, so a temporary name
  // made by adding a suffix to it could not be created.
  Write(site + "/static/" + long_name, "long");
  const auto before = Outside(dir);
  auto r = BuildSite(site);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto built = ReadTree(site + "/builds/b1");
  for (const auto& [rel, content] : built) {
    // "half a" matches both planted texts, so a leftover published under a different name is
    // caught as well.
    EXPECT_FALSE(Contains(content, "half a")) << rel;
    EXPECT_FALSE(Contains(rel, "tmp")) << rel;
  }
  // Guards the other side: skipping temporary files must not drop an ordinary file with an extreme
  // name.
  EXPECT_EQ(built.count(long_name), 1u);
  EXPECT_EQ(Outside(dir), before);
}

TEST(HostileFiles, AnInterruptedBuildLeavesNoTemporaryFiles) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  // 300 files of 64 KiB, about 19 MiB in all, give the build enough copying for a signal to arrive
  // in the middle of it.
  for (int i = 0; i < 300; ++i) {
    Write(site + "/static/f" + std::to_string(i) + ".bin", std::string(64 * 1024, 'x'));
  }
  // Both signals hit the same website and build identifier, so the second run starts on top of
  // whatever the first one left.
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string config = site + "/site.yaml";
      // execl needs the closing null pointer to find the end of its arguments, and on success it
      // does not return.
      execl(QUOLM_BINARY, QUOLM_BINARY, "build", "-c", config.c_str(), "--id", "b1", nullptr);
      // Reached when execl failed. _exit leaves at once, without running the exit handlers or
      // flushing the output buffers copied from the test process.
      _exit(127);
    }
    usleep(150 * 1000);
    // The child has not been waited for yet, so its process id cannot have been reused, even if
    // the build is already over.
    kill(pid, signal);
    int status = 0;
    // The scan below must wait for the child to end, or it could see files that are still being
    // written or removed. The status is not compared, because the test is about the files left
    // behind.
    waitpid(pid, &status, 0);
    for (const auto& entry : fs::recursive_directory_iterator(site)) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.rfind(".quolm-tmp-", 0) == 0) << entry.path();
    }
  }
}

TEST(HostileFiles, ConcurrentCreationOfOnePageLetsExactlyOneWin) {
  // The order of the two writers differs from run to run, so several rounds give the race more
  // chances to show.
  for (int round = 0; round < 5; ++round) {
    TempDir dir;
    const std::string site = MakeSite(dir);
    ProcessResult results[2];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      // The index is captured by value because the loop changes it while the threads run. Each
      // thread writes its own element of results, so no lock is needed, and the elements are read
      // after both joins.
      threads.emplace_back([&, i] {
        results[i] = RunBounded({"cms", "new", "page", "-c", site + "/site.yaml", "--slug", "same",
                                 "--title", "Writer " + std::to_string(i)},
                                Clean());
      });
    }
    for (auto& t : threads) t.join();
    // A sum of 0 would mean that both were turned away, 2 that one silently replaced the other's
    // page.
    const int wins = (results[0].exit_code == 0) + (results[1].exit_code == 0);
    EXPECT_EQ(wins, 1) << results[0].out << results[1].out;
    for (const ProcessResult& r : results) {
      if (r.exit_code != 0) {
        // The loser must report the conflict itself; failing for some other reason is not enough.
        EXPECT_TRUE(Contains(r.out, "page.create conflict: page already exists at ")) << r.out;
      }
    }
    std::string page;
    for (const auto& [rel, content] : ReadTree(site + "/content")) {
      if (Contains(rel, "same/")) page = content;
    }
    const int winner = results[0].exit_code == 0 ? 0 : 1;
    // The file must hold the title of the process that reported success: if results[1] has exit
    // code 0, the page contains "Writer 1".
    EXPECT_TRUE(Contains(page, "Writer " + std::to_string(winner))) << page;
  }
}

TEST(HostileFiles, DraftWordsKeepThePageBackWithAWarningNamingTheFile) {
  // The list mixes bare words in several cases, a quoted string, numbers and a list, none of which
  // is the plain boolean true.
  for (const std::string value :
       {"yes", "on", "\"true\"", "1", "On", "YES", "y", "Y", "2", "[true]"}) {
    SCOPED_TRACE(value);
    TempDir dir;
    const std::string site = MakeSite(dir);
    // The draft key stands on the third line of the file, after the opening dashes and the title,
    // hence the ":3:" expected in the warning.
    Write(site + "/content/secret/index.md", "---\ntitle: Secret\ndraft: " + value + "\n---\nx\n");
    auto r = BuildSite(site);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(site + "/builds/b1/secret/index.html"));
    EXPECT_TRUE(Contains(r.out, "warning: content/secret/index.md:3: draft: ")) << r.out;

    EXPECT_TRUE(Contains(r.out, "TOTAL ")) << r.out;
    // Looks at the summary from "TOTAL " on. The line breaks on both sides make the count exact,
    // so "11 warnings" would not match.
    EXPECT_TRUE(Contains(r.out.substr(r.out.find("TOTAL ")), "\n1 warning\n")) << r.out;
  }
  // A page without such words reports no warnings at all.
  TempDir dir;
  auto clean = BuildSite(MakeSite(dir));
  ASSERT_EQ(clean.exit_code, 0) << clean.out;
  EXPECT_FALSE(Contains(clean.out, "warning")) << clean.out;
}

TEST(HostileFiles, UnknownOrBrokenContentTypesFailNamingThem) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  const auto before = ReadTree(dir.path());
  auto unknown = RunBounded(
      {"cms", "new", "page", "-c", site + "/site.yaml", "--slug", "x", "--content-type", "nosuch"},
      Clean());
  EXPECT_EQ(unknown.exit_code, 1) << unknown.out;
  EXPECT_TRUE(Contains(unknown.out, "content type \"nosuch\" not found or not valid"))
      << unknown.out;
  // The comparison covers the whole temporary directory, website included, so a half-made page
  // would show up.
  EXPECT_EQ(ReadTree(dir.path()), before);

  // The bracket is never closed, so this is not valid YAML. The type file exists, yet the message
  // must be the same as for a missing one.
  Write(site + "/types/broken.yaml", "metadata: [not, a, map\n");
  // A new snapshot is needed because the test has just added broken.yaml itself.
  const auto with_broken = ReadTree(dir.path());
  auto broken = RunBounded(
      {"cms", "new", "page", "-c", site + "/site.yaml", "--slug", "x", "--content-type", "broken"},
      Clean());
  EXPECT_EQ(broken.exit_code, 1) << broken.out;
  EXPECT_TRUE(Contains(broken.out, "content type \"broken\" not found or not valid")) << broken.out;
  EXPECT_EQ(ReadTree(dir.path()), with_broken);
}

TEST(HostileFiles, PagesCollidingOnOneOutputFileFailNamingBoth) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  // On a case-sensitive file system this is a second source file beside content/about/index.md,
  // but both lead to the output path about/index.html.
  Write(site + "/content/About/index.md", "---\ntitle: Other about\n---\n");
  const auto before = Outside(dir);
  auto r = BuildSite(site);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "content/About/index.md")) << r.out;
  EXPECT_TRUE(Contains(r.out, "content/about/index.md")) << r.out;
  EXPECT_TRUE(Contains(r.out, "are both written to \"about/index.html\"")) << r.out;
  // Neither page may win: the build fails before either is written to the shared path.
  EXPECT_FALSE(fs::exists(site + "/builds/b1/about/index.html"));
  EXPECT_EQ(Outside(dir), before);
}

TEST(HostileFiles, ControlCharactersArePrintedEscaped) {
  TempDir dir;
  const std::string site = MakeSite(dir);
  // An OSC 52 clipboard write and a cursor movement.
  Write(site + "/content/about/index.md",
        "---\ntitle: \"Evil \\e]52;c;cm0gLXJmIH4=\\a \\e[2J\"\n---\n");
  // Here the control bytes are in the file name itself, while the title above holds them as YAML
  // escapes that turn into control characters on parsing.
  Write(site + "/static/\x1b]0;owned\x07.txt", "x");
  // Line breaks in names would split a log line or a table row in two.
  Write(site + "/static/two\nlines.txt", "x");
  Write(site + "/content/about/tab\tbed.txt", "x");
  auto ls = RunBounded({"cms", "page", "ls", "-c", site + "/site.yaml"}, Clean());
  ASSERT_EQ(ls.exit_code, 0) << ls.out << ls.err;
  EXPECT_EQ(ls.out.find('\x1b'), std::string::npos) << ls.out;
  EXPECT_TRUE(Contains(ls.out, "Evil \\x1b]52;c;cm0gLXJmIH4=\\a \\x1b[2J")) << ls.out;
  auto assets = RunBounded({"cms", "asset", "ls", "-c", site + "/site.yaml"}, Clean());
  ASSERT_EQ(assets.exit_code, 0) << assets.out << assets.err;
  // Line breaks and tabs are normal in the output, so the raw forms are searched together with the
  // part of the name before them.
  for (const char* raw : {"\x1b", "\x07", "two\n", "tab\t"}) {
    EXPECT_FALSE(Contains(assets.out, raw)) << assets.out;
  }
  for (const char* shown : {"static/\\x1b]0;owned\\a.txt", "static/two\\nlines.txt",
                            "content/about/tab\\tbed.txt", "/two\\nlines.txt"}) {
    EXPECT_TRUE(Contains(assets.out, shown)) << shown << "\n" << assets.out;
  }
  auto build = BuildSite(site);
  ASSERT_EQ(build.exit_code, 0) << build.out << build.err;
  for (const char* raw : {"\x1b", "\x07", "two\n", "tab\t"}) {
    EXPECT_FALSE(Contains(build.out, raw)) << build.out;
  }
  // The leading line break in most of these, with the one at the end, pins down a whole log line,
  // so a name that split its line would not match.
  for (const char* line :
       {"\ncopying \"static/\\x1b]0;owned\\a.txt\" to \"b1/\\x1b]0;owned\\a.txt\"\n",
        "\ncopying \"static/two\\nlines.txt\" to \"b1/two\\nlines.txt\"\n",
        "\ncopying \"content/about/tab\\tbed.txt\" to \"b1/about/tab\\tbed.txt\"\n",
        "\nasset \"static/two\\nlines.txt\" discovered\n",
        // Ordinary names are printed as they are.
        "\npage \"content/about/index.md\" loading\n", " bytes to b1/index.html\n"}) {
    EXPECT_TRUE(Contains(build.out, line)) << line << "\n" << build.out;
  }
}

}  // namespace
}  // namespace quolm::hostile
