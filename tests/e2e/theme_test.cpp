// End-to-end behaviour of the theme commands: the real binary lists, packages, installs and
// migrates themes of fixture websites; interactive migration is driven through a terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"

namespace quolm {
namespace {

namespace fs = std::filesystem;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::ReadFileOrDie;
using testing::ReadTree;
using testing::RunProcess;
using testing::RunQuolmctl;
using testing::TempDir;

// Runs the real quolmctl binary against throwaway websites and themes and checks its exit status,
// its exact messages and the files it leaves. Tests that need a website get a fresh copy of the
// minimal fixture with two pages replaced, and commands run with the listed environment variables
// cleared. Packages made by one command are fed to the next, so the install checks also cover the
// contents of the archive. Interactive migration runs on a pseudo-terminal instead, where a helper
// buffers the output and each answer is sent only after its prompt has appeared.
const std::string kFixtures = QUOLM_TEST_FIXTURES;

ProcessOptions Clean(const std::string& cwd = "") {
  ProcessOptions o;
  for (const char* v : {"QUOLM_CONFIG", "QUOLM_THEME", "QUOLM_CONTENT_DIR", "QUOLM_DATA_DIR",
                        "QUOLM_STATIC_DIR", "QUOLM_BUILD_ID"}) {
    // An entry holding nullopt differs from one holding an empty string: it stands for no value at
    // all, so settings in the developer's shell do not steer the result.
    o.env[v] = std::nullopt;
  }
  o.cwd = cwd;
  return o;
}

void Copy(const std::string& from, const std::string& to) {
  // With the target already present, the recursive copy puts the contents of `from` directly into
  // it. No overwrite option is given, so a file that already exists there makes the copy throw;
  // use a fresh target.
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

// The minimal website, with the given pages written over it.
std::string Site(const TempDir& dir) {
  Copy(kFixtures + "/sites/minimal", dir.Join("site"));
  // The three tags matter to the migration test, which looks for "1 of 3: one" on the home page.
  // Changing their number or order breaks that check.
  dir.Write("site/content/index.md",
            "---\ntitle: Home\ndescription: The start\ntags: [one, two, three]\n---\nHello.\n");
  dir.Write("site/content/about/index.md", "---\ntitle: Secret\n---\nAbout.\n");
  return dir.Join("site");
}

TEST(ThemeCommands, ListsTheOwnThemeFirstThenInstalledOnes) {
  TempDir dir;
  std::string site = Site(dir);
  // The fixture has no themes directory yet, and listing is expected to fail rather than show the
  // website's own theme alone.
  ProcessResult missing = RunQuolmctl({"theme", "ls", "-c", site + "/site.yaml"}, Clean());
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.out.find("no such file or directory"), std::string::npos) << missing.out;

  dir.Write("site/themes/blog/1.2.0/theme.json", R"({"name":"Blog","version":"1.2.0"})");
  // Covers two cases at once: the file name is matched in capitals too, and an empty object falls
  // back to "Untitled Theme" and "0.0.0".
  dir.Write("site/themes/bare/THEME.JSON", "{}");
  // Invalid JSON costs only a warning; the command still exits with 0 and the table has no row for
  // this theme.
  dir.Write("site/themes/broken/theme.json", "{");
  ProcessResult ls = RunQuolmctl({"theme", "ls", "-c", site + "/site.yaml"}, Clean());
  ASSERT_EQ(ls.exit_code, 0) << ls.out;
  const std::string own = site + "/theme.json";
  const std::string bare = site + "/themes/bare/THEME.JSON";
  const std::string blog = site + "/themes/blog/1.2.0/theme.json";
  // Widths: the longest value plus one; a longer header is not cut.
  auto pad = [](const std::string& s, size_t w) {
    return s.size() >= w ? s : s + std::string(w - s.size(), ' ');
  };
  auto row = [&](const std::string& p, const std::string& n, const std::string& v) {
    // The blog path is the longest of the three. "Untitled Theme" has 14 characters, giving 15,
    // and "0.0.0" has 5, giving 6; the 7 characters of "Version" overrun that and stay whole.
    return pad(p, blog.size() + 1) + " " + pad(n, 15) + " " + pad(v, 6) + "\n";
  };
  EXPECT_NE(ls.out.find("warning: "), std::string::npos);
  // Comparing from the header to the end of the output fixes the order of the rows and rules out
  // extra ones, while warnings printed before the header stay out of the comparison.
  EXPECT_EQ(ls.out.substr(ls.out.find(row("Path", "Name", "Version"))),
            row("Path", "Name", "Version") + row("----", "----", "-------") +
                row(own, "Minimal Theme", "1.0.0") + row(bare, "Untitled Theme", "0.0.0") +
                row(blog, "Blog", "1.2.0"));
}

TEST(ThemeCommands, PackagesAndInstalls) {
  TempDir dir;
  std::string site = Site(dir);
  // Without -t the theme.json of the working directory is packaged, and without -f the archive
  // name is built from the theme's name and version, here both defaults.
  dir.Write("work/theme.json", "{}");
  dir.Write("work/layouts/default.html", "<html></html>");
  const std::vector<std::string> package = {"theme", "package", "-c", site + "/site.yaml"};
  ProcessResult first = RunQuolmctl(package, Clean(dir.Join("work")));
  ASSERT_EQ(first.exit_code, 0) << first.out;
  const std::string zip = dir.Join("work/Untitled Theme-v0.0.0.zip");
  EXPECT_NE(first.out.find("file \"layouts/default.html\" written (13 bytes)\n"
                           "Theme packaged successfully: Untitled Theme-v0.0.0.zip\n"),
            std::string::npos)
      << first.out;
  // unzip -t reads each entry and checks its CRC, so an independent tool confirms the archive.
  ProcessResult unzip = RunProcess("/usr/bin/unzip", {"-t", zip});
  EXPECT_EQ(unzip.exit_code, 0) << unzip.out;
  ProcessResult second = RunQuolmctl(package, Clean(dir.Join("work")));
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.out.find("error: Untitled Theme-v0.0.0.zip already exists. Please remove the "
                            "existing file before packaging"),
            std::string::npos);

  // An unnamed theme cannot be installed; a named one installs once.
  const std::vector<std::string> install = {"theme", "install", "-c", site + "/site.yaml", "-f"};
  // `args` is taken by value, so `install` keeps its trailing -f without a value and can be reused
  // for another archive.
  auto with = [](std::vector<std::string> args, const std::string& last) {
    args.push_back(last);
    return args;
  };
  ProcessResult unnamed = RunQuolmctl(with(install, zip), Clean());
  EXPECT_EQ(unnamed.exit_code, 1);
  EXPECT_NE(unnamed.out.find("theme.json is missing required field \"name\""), std::string::npos);

  dir.Write("named/theme.json", R"({"name":"named","version":"0.1"})");
  dir.Write("named/static/a.css", "a{}");
  // The archive goes one level above the theme. Inside it, the archive would be part of the tree
  // that is compared with the installed copy below.
  ProcessResult named = RunQuolmctl(
      {"theme", "package", "-c", site + "/site.yaml", "-t", "theme.json", "-f", "../n.zip"},
      Clean(dir.Join("named")));
  ASSERT_EQ(named.exit_code, 0) << named.out;
  // The bounds against archive bombs are settings of the website.
  const std::string settings = ReadFileOrDie(site + "/site.yaml");
  // The theme has just two files, yet the expected error speaks of more than 2 entries, so this
  // bound is not a plain count of files.
  dir.Write("site/site.yaml", settings + "theme_install:\n  max_entries: 2\n");
  ProcessResult bounded = RunQuolmctl(with(install, dir.Join("n.zip")), Clean());
  EXPECT_EQ(bounded.exit_code, 1);
  EXPECT_NE(bounded.out.find("failed to extract package: package has more than 2 entries"),
            std::string::npos)
      << bounded.out;
  // A refused package must not even leave an empty themes directory behind.
  EXPECT_FALSE(fs::exists(site + "/themes"));
  // Puts the original settings back; with the bound still in place the next install would fail
  // too.
  dir.Write("site/site.yaml", settings);

  ProcessResult installed = RunQuolmctl(with(install, dir.Join("n.zip")), Clean());
  ASSERT_EQ(installed.exit_code, 0) << installed.out;
  const std::string dest = site + "/themes/named/0.1";
  EXPECT_NE(installed.out.find("installing theme \"named\" version \"0.1\" to " + dest +
                               "\ntheme \"named\" version \"0.1\" installed successfully\n"),
            std::string::npos)
      << installed.out;
  EXPECT_EQ(ReadTree(dest), ReadTree(dir.Join("named")));
  // The same name and version leads to the same directory, and an existing installation is
  // refused, not replaced.
  ProcessResult again = RunQuolmctl(with(install, dir.Join("n.zip")), Clean());
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.out.find("is already installed at " + dest), std::string::npos);

  ProcessResult listed = RunQuolmctl({"theme", "ls", "-c", site + "/site.yaml"}, Clean());
  EXPECT_NE(listed.out.find(dest + "/theme.json"), std::string::npos) << listed.out;

  // "%zz" is not a valid percent escape, so the argument fails as a URI before any file is looked
  // up.
  ProcessResult bad_uri = RunQuolmctl({"theme", "ls", "-c", "%zz"}, Clean());
  EXPECT_EQ(bad_uri.exit_code, 1);
  EXPECT_NE(bad_uri.out.find("invalid website config URI: %zz"), std::string::npos);
}

// Links inside the theme are packed as the files they name; links that lead outside the
// theme's real directory, to a file or as a whole directory, are left out with a warning.
TEST(ThemeCommands, PackagingLeavesOutLinksThatLeadOutsideTheTheme) {
  TempDir dir;
  std::string site = Site(dir);
  dir.Write("outside/secret.txt", "secret: do not publish\n");
  dir.Write("outside/data/keys.yaml", "key: do not publish\n");
  dir.Write("linked/theme.json", R"({"name":"linked","version":"1.0"})");
  dir.Write("linked/static/a.css", "a{}");
  fs::create_symlink("a.css", dir.Join("linked/static/alias.css"));
  // The target is relative to the link's own directory: from linked/static, two levels up reach
  // the temporary root, then outside/secret.txt.
  fs::create_symlink("../../outside/secret.txt", dir.Join("linked/static/leak.txt"));
  fs::create_symlink(dir.Join("outside/secret.txt"), dir.Join("linked/static/absolute.txt"));
  fs::create_symlink(dir.Join("outside/data"), dir.Join("linked/data"));
  ProcessResult packed = RunQuolmctl(
      {"theme", "package", "-c", site + "/site.yaml", "-t", "theme.json", "-f", "../l.zip"},
      Clean(dir.Join("linked")));
  ASSERT_EQ(packed.exit_code, 0) << packed.out;
  // The directory link is reported under its own name, "data", not under the file it would lead
  // to.
  for (const char* link : {"data", "static/absolute.txt", "static/leak.txt"}) {
    EXPECT_NE(packed.out.find(std::string("warning: ") + link +
                              ": symbolic link leads outside the theme: skipped\n"),
              std::string::npos)
        << link << "\n"
        << packed.out;
  }

  ProcessResult installed = RunQuolmctl(
      {"theme", "install", "-c", site + "/site.yaml", "-f", dir.Join("l.zip")}, Clean());
  ASSERT_EQ(installed.exit_code, 0) << installed.out;
  const std::string dest = site + "/themes/linked/1.0";
  // The whole tree is compared, so a leaked file under any name would fail the test, not only the
  // three links above.
  EXPECT_EQ(ReadTree(dest), (std::map<std::string, std::string>{
                                {"static/a.css", "a{}"},
                                {"static/alias.css", "a{}"},
                                {"theme.json", R"({"name":"linked","version":"1.0"})"}}));
  EXPECT_FALSE(fs::is_symlink(dest + "/static/alias.css"));
}

// The legacy fixture theme, migrated, renders the same pages as the same theme written by
// hand in the current syntax.
TEST(ThemeCommands, MigratedThemeBuildsLikeTheHandWrittenOne) {
  TempDir dir;
  std::string site = Site(dir);
  Copy(kFixtures + "/themes/legacy", site + "/legacy");
  Copy(kFixtures + "/themes/current", site + "/current");
  // Taken before the migration, to show afterwards that --output leaves the source theme
  // untouched.
  const auto legacy = ReadTree(site + "/legacy");

  ProcessResult migrated = RunQuolmctl(
      {"theme", "migrate", "--theme", site + "/legacy/theme.json", "--output", site + "/migrated"},
      Clean());
  ASSERT_EQ(migrated.exit_code, 0) << migrated.out;
  EXPECT_NE(migrated.out.find("files: 2 scanned, 2 changed\n"
                              "results: 10 migrated, 0 warned, 0 declined, 0 unresolved, 0 failed\n"
                              "optional: 0 found, 0 removed, 0 retained\nresult: complete\n"),
            std::string::npos)
      << migrated.out;
  EXPECT_EQ(ReadTree(site + "/legacy"), legacy);

  for (const std::string theme : {"migrated", "current"}) {
    // The theme's name doubles as the build id, so the two results land in builds/migrated and
    // builds/current.
    ProcessResult built = RunQuolmctl(
        {"build", "-c", site + "/site.yaml", "--id", theme, "--theme", theme + "/theme.json"},
        Clean());
    ASSERT_EQ(built.exit_code, 0) << theme << ": " << built.out;
  }
  auto pages = ReadTree(site + "/builds/migrated");
  auto expected = ReadTree(site + "/builds/current");
  ASSERT_FALSE(pages.empty());
  for (auto& [path, content] : pages) {
    if (path.size() < 5 || path.substr(path.size() - 5) != ".html") continue;
    // For a page the hand-written theme did not produce, operator[] yields an empty string, and
    // the comparison fails for a page with content.
    EXPECT_EQ(content, expected[path]) << path;
  }
  // Equal pages could still be equally wrong, so one rendered value is checked: "one" is the first
  // of the three tags.
  EXPECT_NE(pages["index.html"].find("<li>1 of 3: one</li>"), std::string::npos)
      << pages["index.html"];
}

TEST(ThemeCommands, IncompleteMigrationPrintsTheReportAndFails) {
  TempDir dir;
  dir.Write("t/theme.json", "{}");
  dir.Write("t/fragments/x.html", "<a qm-attrs=\"page.attrs\">x</a>");
  ProcessResult r = RunQuolmctl({"theme", "migrate", "-t", dir.Join("t/theme.json")}, Clean());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("result: incomplete\nmigration incomplete\n"), std::string::npos) << r.out;
}

// A child process on a new terminal, answered prompt by prompt.
class Terminal {
 public:
  explicit Terminal(const std::vector<std::string>& args) {
    // In the child, forkpty returns 0 with the new terminal as its standard input, output and
    // error; the parent gets the other end in fd_.
    pid_ = forkpty(&fd_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      std::vector<char*> argv;
      std::string binary = QUOLM_BINARY;
      argv.push_back(binary.data());
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      // Reached only if execv fails. _exit skips the exit handlers and stream buffers inherited
      // from the test process.
      _exit(127);
    }
  }
  ~Terminal() {
    if (fd_ >= 0) close(fd_);
  }

  // Reads until `text` appears in what the child wrote since the last call.
  bool WaitFor(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pending_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline || !ReadSome()) return false;
    }
    // Drops the output up to and including the match. The same prompt text can then be awaited
    // again and only a later prompt satisfies it.
    pending_.erase(0, pending_.find(text) + text.size());
    return true;
  }
  void Send(const std::string& text) {
    ASSERT_EQ(write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Everything up to the end of output, and the exit status.
  int Finish(std::string& rest) {
    // Output is drained before waiting, because a child blocked on a full terminal buffer would
    // never exit. `rest` holds only what WaitFor has not consumed, and a child ended by a signal
    // gives -1.
    while (ReadSome()) {
    }
    rest = pending_;
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  bool ReadSome() {
    pollfd p{fd_, POLLIN, 0};
    // A second without output is not the end while the child still runs, so the caller tries
    // again. The check on pid_ keeps waitpid from being called with -1, which would mean any
    // child.
    if (poll(&p, 1, 1000) <= 0) return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
    char buf[4096];
    ssize_t n = read(fd_, buf, sizeof buf);
    // On Linux, reading after the child's side has closed fails with EIO instead of returning 0;
    // both count as end of output.
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string pending_;
};

TEST(ThemeCommands, InteractiveReviewOnATerminal) {
  TempDir dir;
  dir.Write("t/theme.json", "{}");
  dir.Write("t/layouts/a.html", "<html><body><p qm-not=\"a\"></p></body></html>");
  dir.Write("t/layouts/b.html",
            "<html><body><p qm-not=\"b\"></p><p qm-not=\"c\"></p></body></html>");
  dir.Write("t/layouts/c.html", "<html><body><p qm-not=\"d\"></p></body></html>");
  const std::string b = ReadFileOrDie(dir.Join("t/layouts/b.html"));
  const std::string c = ReadFileOrDie(dir.Join("t/layouts/c.html"));
  {
    Terminal t({"theme", "migrate", "--interactive", "-t", dir.Join("t/theme.json")});
    // The terminal turns each newline the program prints into "\r\n", hence the line ends expected
    // here.
    ASSERT_TRUE(t.WaitFor("after:\r\n<p qm-if=\"!${ a }\"></p>\r\n[y/N/q] "));
    t.Send("y\n");
    ASSERT_TRUE(t.WaitFor("[y/N/q] "));
    t.Send("n\n");
    ASSERT_TRUE(t.WaitFor("[y/N/q] "));
    // An empty line takes the default, N. Together with the "n" before it this makes the 2
    // declined, both in b.html; the "q" at c.html is not counted among them.
    t.Send("\n");
    ASSERT_TRUE(t.WaitFor("[y/N/q] "));
    t.Send("q\n");
    std::string rest;
    EXPECT_EQ(t.Finish(rest), 1);
    EXPECT_NE(rest.find("results: 1 migrated, 0 warned, 2 declined"), std::string::npos) << rest;
    EXPECT_NE(rest.find("result: interrupted\r\nmigration interrupted"), std::string::npos) << rest;
  }
  // The accepted change is kept although the run was interrupted. Writing the file also adds the
  // empty head element, while b.html and c.html, with nothing accepted, stay byte for byte the
  // same.
  EXPECT_EQ(ReadFileOrDie(dir.Join("t/layouts/a.html")),
            "<html><head></head><body><p qm-if=\"!${ a }\"></p></body></html>");
  EXPECT_EQ(ReadFileOrDie(dir.Join("t/layouts/b.html")), b);
  EXPECT_EQ(ReadFileOrDie(dir.Join("t/layouts/c.html")), c);

  // End of input (Ctrl-D on an empty line) stops the run as well.
  Terminal t({"theme", "migrate", "--interactive", "-t", dir.Join("t/theme.json")});
  // a.html was migrated by the first run, so this prompt is already about b.html.
  ASSERT_TRUE(t.WaitFor("[y/N/q] "));
  // The terminal's line discipline interprets this byte as end of file, so the program sees its
  // input end while its output can still be read.
  t.Send("\x04");
  std::string rest;
  EXPECT_EQ(t.Finish(rest), 1);
  EXPECT_NE(rest.find("result: interrupted\r\nmigration interrupted"), std::string::npos) << rest;
}

}  // namespace
}  // namespace quolm
