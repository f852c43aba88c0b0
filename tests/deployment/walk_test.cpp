// The walk of a deployment root, the ignore file, filters, and File metadata.
#include "deployment/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "base/path.h"
#include "deployment/errors.h"
#include "support/process.h"

namespace quolm::deployment {
namespace {

// Runs the ignore parser and matcher on plain strings, then builds small trees in temporary
// directories to check the walk, the metadata of single files and the filters. The walk yields
// File objects, which this helper reduces to relative paths, so that comparisons cover the order
// as well as the selection. The filter test takes its input from a walk, so it depends on that
// order too. Symlinks and FIFOs are created with system calls because the cases need entries that
// are not regular files.
std::vector<std::string> RelPaths(const std::vector<File>& files) {
  std::vector<std::string> out;
  for (const File& f : files) out.push_back(f.RelPath());
  return out;
}

TEST(WalkTest, IgnoreEntriesMatchWholePathSegments) {
  // Each line is trimmed, backslashes become slashes and leading slashes go, so "  /images\old "
  // ends as "images/old" and "//x/" as "x/". Blank lines are dropped. There is no comment syntax:
  // "# comment" is an ordinary entry.
  auto entries = ParseDeploymentIgnore("  /images\\old \r\n\n# comment\nold\n//x/\nb\nindex\n");
  EXPECT_EQ(entries,
            (std::vector<std::string>{"images/old", "# comment", "old", "x/", "b", "index"}));
  // An entry covers the path equal to it and whatever lies below it, so "old" takes "old/a.html"
  // but not "olden/a.html". The trailing slash of "x/" limits it to content, which leaves a file
  // named "x" alone. The ignore file itself is left out without being listed, but only at the
  // root.
  struct Case {
    const char* rel;
    bool ignored;
  } cases[] = {
      {"images/old", true},
      {"images/old/a.png", true},
      {"images/old.png", false},
      {"images/new.png", false},
      {"# comment", true},
      {"# comment.html", false},
      {"old/a.html", true},
      {"olden/a.html", false},
      {"x/a", true},
      {"x", false},
      // Build artifacts named "b" and "index" leave the site's pages alone.
      {"b", true},
      {"blog/index.html", false},
      {"index.html", false},
      {".deploymentignore", true},
      {"a/.deploymentignore", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesDeploymentIgnore(entries, c.rel), c.ignored) << c.rel;
  // Asked as a directory, "x" does match the entry "x/", though the file form above rejects the
  // same path.
  EXPECT_TRUE(MatchesDeploymentIgnoreDir(entries, "x"));
  EXPECT_TRUE(MatchesDeploymentIgnoreDir(entries, "b"));
  EXPECT_FALSE(MatchesDeploymentIgnoreDir(entries, "blog"));
  EXPECT_FALSE(MatchesDeploymentIgnoreDir(entries, ""));
}

TEST(WalkTest, CollectsRegularFilesInOrderLeavingOutDeploymentAndIgnored) {
  testing::TempDir root;
  root.Write("b.html", "b");
  root.Write("a/z.css", "z");
  root.Write("a.b", "x");
  root.Write("old/a.html", "old");
  root.Write("build.log", "log");
  root.Write(".deployment/git/clone/index.html", "clone");
  root.Write(".deploymentignore", "old\nbuild.log\n");
  // A FIFO is neither a regular file nor a symlink. The walk passes over it without an error,
  // where a symlink would fail the whole walk.
  ASSERT_EQ(::mkfifo(root.Join("pipe").c_str(), 0644), 0);
  auto files = WalkDeploymentRoot(root.path());
  ASSERT_TRUE(files.ok()) << files.error().message();
  // The order is that of the full path strings: "a.b" precedes "a/z.css" because '.' sorts before
  // '/'. Visiting directory "a" by its bare name first would give the opposite order.
  EXPECT_EQ(RelPaths(*files), (std::vector<std::string>{"a.b", "a/z.css", "b.html"}));
}

TEST(WalkTest, OnlyIgnoreFileAndDeploymentDirectoryYieldNothing) {
  testing::TempDir root;
  root.Write(".deploymentignore", "");
  root.Write(".deployment/logs/x.log", "");
  auto files = WalkDeploymentRoot(root.path());
  ASSERT_TRUE(files.ok());
  // An empty result is a success, not an error, so callers must handle a root with no files to
  // deploy.
  EXPECT_TRUE(files->empty());
}

TEST(WalkTest, SymlinkFailsTheWalkEvenWhenIgnored) {
  testing::TempDir root;
  root.Write("a.html", "a");
  // The entry names the link exactly, yet the walk below still fails: the symlink check is not
  // subject to the ignore list.
  root.Write(".deploymentignore", "link\n");
  ASSERT_EQ(::symlink("/etc/passwd", root.Join("link").c_str()), 0);
  auto files = WalkDeploymentRoot(root.path());
  ASSERT_FALSE(files.ok());
  EXPECT_TRUE(files.error().Is(ErrSymlink()));
  EXPECT_EQ(files.error().message(), "symlinks are not supported: " + root.Join("link"));
  // A link to a directory inside `.deployment` is never followed.
  testing::TempDir other;
  other.Write("index.html", "x");
  // This write also creates the `.deployment` directory that the link below is placed in.
  other.Write(".deployment/x", "");
  // The target is the first root, which holds a symlink of its own, so following this link would
  // bring in foreign files or fail the walk.
  ASSERT_EQ(::symlink(root.path().c_str(), other.Join(".deployment/up").c_str()), 0);
  auto ok = WalkDeploymentRoot(other.path());
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(RelPaths(*ok), std::vector<std::string>{"index.html"});
}

TEST(WalkTest, MissingRootIsAnError) {
  auto files = WalkDeploymentRoot("/nonexistent/quolm/root");
  ASSERT_FALSE(files.ok());
  // The cause stays recognisable through Is, so a caller can tell a missing root from other
  // failures.
  EXPECT_TRUE(files.error().Is(base::ErrNotExist())) << files.error().message();
}

TEST(FileTest, MimetypesComeFromTheExtensionThenTheContent) {
  testing::TempDir root;
  // The content is plain text, but the extension decides, and its upper case does not matter.
  root.Write("Logo.PNG", "not really a png");
  root.Write("README", "plain text\n");
  root.Write("page", "<!DOCTYPE html><html></html>");
  root.Write("blob", std::string("\x01\x02\x03", 3));
  root.Write("empty", "");
  root.Write("a.js", "x");
  // Files without an extension are judged by content: "README" reads as text and "page" as HTML.
  // Control bytes and an empty file fall back to the generic binary type.
  struct Case {
    const char* rel;
    const char* type;
  } cases[] = {
      {"Logo.PNG", "image/png"},
      {"README", "text/plain; charset=utf-8"},
      {"page", "text/html; charset=utf-8"},
      {"blob", "application/octet-stream"},
      {"empty", "application/octet-stream"},
      {"a.js", "text/javascript; charset=utf-8"},
  };
  for (const Case& c : cases) {
    auto f = File::Make(root.path(), root.Join(c.rel));
    ASSERT_TRUE(f.ok()) << c.rel;
    EXPECT_EQ(*f->Mimetype(), c.type) << c.rel;
  }
  // This function sees only the path. The dot belongs to the directory "dir.v2", so the file has
  // no extension.
  EXPECT_EQ(MimetypeForPath("dir.v2/file"), "application/octet-stream");
  EXPECT_EQ(MimetypeForPath("a\\b.HTM"), "text/html; charset=utf-8");
}

TEST(FileTest, HashesAreComputedOnceAndSharedBetweenThreads) {
  testing::TempDir root;
  root.Write("a.txt", "hello\n");
  auto f = File::Make(root.path(), root.Join("a.txt"));
  ASSERT_TRUE(f.ok());
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element without a lock. The File
  // is the only object they contend for.
  std::vector<std::string> seen(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { seen[i] = *f->Hash() + " " + *f->ETag(); });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : seen) {
    EXPECT_EQ(s,
              "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03 "
              "b1946ac92492d2347c6235b4d2611184");
  }
  // Five letters and a newline. Reading the size before the rewrite gives the later check a value
  // to hold on to.
  EXPECT_EQ(*f->Size(), 6);
  // Later changes on disk do not change the values.
  root.Write("a.txt", "changed");
  // The new content has seven bytes, so a fresh look at the disk would return 7.
  EXPECT_EQ(*f->Size(), 6);
}

TEST(FileTest, MakeRefusesWhatIsNotARegularFileInsideTheRoot) {
  testing::TempDir root;
  testing::TempDir other;
  other.Write("x", "x");
  ::mkdir(root.Join("dir").c_str(), 0755);
  ::symlink(other.Join("x").c_str(), root.Join("link").c_str());
  EXPECT_TRUE(File::Make(root.path(), root.Join("dir")).error().Is(ErrNotRegularFile()));
  // The link points to a regular file outside the root, but the error is about the link itself,
  // not its target.
  EXPECT_TRUE(File::Make(root.path(), root.Join("link")).error().Is(ErrSymlink()));
  auto outside = File::Make(root.path(), other.Join("x"));
  EXPECT_TRUE(outside.error().Is(ErrOutsideRoot()));
  EXPECT_EQ(outside.error().message(),
            "file path is outside root: " + other.Join("x") + " is outside " + root.path());
  // An empty root is refused outright instead of standing for the current directory.
  EXPECT_TRUE(File::Make("", other.Join("x")).error().Is(ErrInvalidRoot()));
}

TEST(FilterTest, IncludeAndExcludeByPathAndType) {
  testing::TempDir root;
  root.Write("index.html", "x");
  root.Write("blog/post.html", "x");
  root.Write("style.css", "x");
  root.Write("draft/a.html", "x");
  auto files = WalkDeploymentRoot(root.path());
  ASSERT_TRUE(files.ok());
  // In each FilterRules the path patterns come first and the type patterns second. Empty include
  // rules admit everything, and an exclude match wins over an include match, which is how
  // "draft/a.html" drops out of the third case. Patterns may match anywhere unless anchored, and
  // "^text/html$" selects nothing because the type goes on with "; charset=utf-8". Several
  // patterns in one list are alternatives.
  struct Case {
    FilterRules include;
    FilterRules exclude;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {}, {"blog/post.html", "draft/a.html", "index.html", "style.css"}},
      {{{}, {"^text/html$"}}, {}, {}},
      {{{}, {"^text/html"}}, {{"^draft/"}, {}}, {"blog/post.html", "index.html"}},
      {{{"html$"}, {}}, {{}, {"css"}}, {"blog/post.html", "draft/a.html", "index.html"}},
      {{}, {{"^blog/", "^draft/"}, {}}, {"index.html", "style.css"}},
  };
  for (const Case& c : cases) {
    auto filter = CompiledFilter::Compile(c.include, c.exclude);
    ASSERT_TRUE(filter.ok());
    std::vector<std::string> got;
    for (const File& f : *files) {
      if (*filter->Includes(f)) got.push_back(f.RelPath());
    }
    EXPECT_EQ(got, c.want);
  }
  // A bad pattern fails at compile time, before a file is tested, and the message quotes the
  // pattern along with the parser's complaint.
  auto bad = CompiledFilter::Compile({{"("}, {}}, {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "pattern \"(\": missing ): (");
}

}  // namespace
}  // namespace quolm::deployment
