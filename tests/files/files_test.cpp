/*
 * Tests the path rules and the directory listings of quolm::files. The path tests compare fixed
 * strings and exact messages, while the listing tests fill a temporary directory with files, links
 * and a pipe and expect sorted names relative to its root. For ListWithSiblings, ListByPattern
 * serves as the reference, so the two must keep agreeing on patterns and links.
 */
#include "files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.h"
#include "support/process.h"

namespace quolm::files {
namespace {

TEST(CleanRelativePath, AcceptsOnlyCleanSlashPaths) {
  EXPECT_EQ(*CleanRelativePath("a/b.txt"), "a/b.txt");
  // Paths are refused, not tidied: "a/../b" does not become "b". The last entry is not valid
  // UTF-8.
  for (const char* bad : {"", ".", "/a", "a/", "a//b", "a/../b", "./a", "..", "a/.", "\xff"}) {
    auto r = CleanRelativePath(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(),
              "file path " + base::Quote(bad) + " is not a valid relative path");
  }
  EXPECT_EQ(CleanRelativePath("a\\b").error().message(),
            "file path \"a\\\\b\" must use slash separators");
  // An empty value passes here although CleanRelativePath refuses it. The first argument only
  // labels the message.
  EXPECT_TRUE(ValidateRelativePath("content_dir", "").ok());
  EXPECT_EQ(ValidateRelativePath("content_dir", "../x").message(),
            "content_dir: file path \"../x\" is not a valid relative path");
}

TEST(LocalPath, JoinsBelowAbsoluteRoot) {
  EXPECT_EQ(*LocalPath("/srv/site", "content/a.md"), "/srv/site/content/a.md");
  // A relative root is made absolute. Only the leading slash is checked, since the rest depends on
  // where the test runs.
  auto rel = LocalPath("site", "x");
  ASSERT_TRUE(rel.ok());
  EXPECT_EQ(rel->front(), '/');
  EXPECT_FALSE(LocalPath("/srv", "../etc/passwd").ok());
  EXPECT_FALSE(LocalPath("/srv", "/etc/passwd").ok());
  auto all = LocalPaths("/r", {"a", "b/c"});
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, (std::vector<std::string>{"/r/a", "/r/b/c"}));
  // One bad path fails the whole call; it is not dropped from the result.
  EXPECT_FALSE(LocalPaths("/r", {"a", ""}).ok());
}

TEST(RelativePath, RefusesEscapes) {
  EXPECT_EQ(*RelativePath("/srv/site", "/srv/site/content/a.md"), "content/a.md");
  // The root itself counts as an escape, just like its parent and a sibling directory.
  for (const char* file : {"/srv/site", "/srv", "/srv/other/x"}) {
    auto r = RelativePath("/srv/site", file);
    ASSERT_FALSE(r.ok()) << file;
    EXPECT_EQ(r.error().message(),
              "file path " + base::Quote(file) + " escapes root \"/srv/site\"");
  }
}

TEST(List, ListsRegularFilesSortedAndSkipsSpecialFiles) {
  testing::TempDir dir;
  dir.Write("b.txt", "b");
  dir.Write("a/z.md", "z");
  dir.Write("a/b/c.yaml", "c");
  dir.Write("A.txt", "A");
  // A pipe is neither a file nor a directory, and opening one that has no writer would block.
  ASSERT_EQ(mkfifo(dir.Join("pipe").c_str(), 0644), 0);
  // A link to a regular file is listed under its own name. A link to a directory is neither listed
  // nor entered, and a dangling one is skipped without an error.
  ASSERT_EQ(symlink("b.txt", dir.Join("link.txt").c_str()), 0);
  ASSERT_EQ(symlink("a", dir.Join("linkdir").c_str()), 0);
  ASSERT_EQ(symlink("missing", dir.Join("dangling").c_str()), 0);

  auto all = List(dir.path(), true);
  ASSERT_TRUE(all.ok()) << all.error().message();
  // Names sort by byte value, so the upper-case "A.txt" comes before everything under "a/".
  EXPECT_EQ(*all, (std::vector<std::string>{"A.txt", "a/b/c.yaml", "a/z.md", "b.txt", "link.txt"}));
  auto top = List(dir.path(), false);
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(*top, (std::vector<std::string>{"A.txt", "b.txt", "link.txt"}));

  // Patterns see the path relative to the root. The include pattern keeps "a/b/c.yaml" and
  // "a/z.md", then the exclude pattern drops the first.
  auto md = ListByPattern(dir.path(), true, "\\.(md|yaml)$", "^a/b/");
  ASSERT_TRUE(md.ok());
  EXPECT_EQ(*md, (std::vector<std::string>{"a/z.md"}));
  EXPECT_EQ(ListByPattern(dir.path(), true, "(", "").error().message(),
            "compile include pattern \"(\": missing ): (");
  // Compiled patterns are reused: a bad one keeps failing, and a pattern used as an include
  // and then as an exclude filters both ways.
  EXPECT_EQ(ListByPattern(dir.path(), true, "", "(").error().message(),
            "compile exclude pattern \"(\": missing ): (");
  auto not_md = ListByPattern(dir.path(), true, "", "\\.(md|yaml)$");
  ASSERT_TRUE(not_md.ok());
  EXPECT_EQ(*not_md, (std::vector<std::string>{"A.txt", "b.txt", "link.txt"}));

  // A missing root gives an empty list, but a root that is a file is an error.
  auto missing = List(dir.Join("nope"), true);
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());
  EXPECT_EQ(List(dir.Join("b.txt"), true).error().message(),
            "file root " + base::Quote(dir.Join("b.txt")) + " is not a directory");
}

// A wide and deep tree is read by several readers at once: every file once, nothing else.
TEST(List, ReadsAWideDeepTreeWhole) {
  testing::TempDir dir;
  std::vector<std::string> want;
  for (int i = 0; i < 60; ++i) {
    for (int j = 0; j < 4; ++j) {
      std::string path = "d" + std::to_string(i) + "/e" + std::to_string(j) + "/f/index.md";
      dir.Write(path, "x");
      want.push_back(path);
    }
    // Empty directories must add nothing: the tree holds 60 * 4 files plus one at the top, 241 in
    // all.
    ASSERT_EQ(mkdir(dir.Join("d" + std::to_string(i) + "/empty").c_str(), 0755), 0);
  }
  dir.Write("top.md", "x");
  want.push_back("top.md");
  // The loops count in numeric order, but the listing sorts by bytes, where "d10" comes before
  // "d2".
  std::sort(want.begin(), want.end());
  // Repeated because the timing of the readers can differ from run to run.
  for (int run = 0; run < 5; ++run) {
    auto all = List(dir.path(), true);
    ASSERT_TRUE(all.ok()) << all.error().message();
    EXPECT_EQ(*all, want);
  }
}

// One walk gives the pages and, for each directory holding one, what a listing of that
// directory alone gives: the same names, the same links kept and skipped.
TEST(ListWithSiblings, GivesWhatAListingOfEachPageDirectoryGives) {
  testing::TempDir dir;
  for (const char* path : {"index.md", "logo.png", "site.yaml", "a/index.md", "a/photo.jpg",
                           "a/notes.txt", "a/theme.json", "a/b/page.md", "a/b/my-index.md",
                           "a/b/c/deep.png", "nopage/file.png", "x/index.html", "x/a.css"}) {
    dir.Write(path, "x");
  }
  // A second temporary directory gives links a target outside the allowed root; "a/alias.jpg"
  // stays inside it.
  testing::TempDir outside;
  outside.Write("secret.txt", "s");
  ASSERT_EQ(symlink(outside.Join("secret.txt").c_str(), dir.Join("a/leak.txt").c_str()), 0);
  ASSERT_EQ(symlink("photo.jpg", dir.Join("a/alias.jpg").c_str()), 0);
  ASSERT_EQ(symlink(outside.Join("secret.txt").c_str(), dir.Join("nopage/leak.txt").c_str()), 0);
  std::vector<std::string> skipped;
  LinkPolicy links;
  links.real_roots = {dir.path()};
  links.skipped = [&](const std::string& link) { skipped.push_back(link); };
  // Not anchored at the start, so "a/b/my-index.md" counts as a page too.
  const std::string include = "(index|page)\\.(md|yaml|json|html)$";
  // Contains the include pattern, so that a page is not listed as its own sibling, and adds the
  // site and theme files.
  const std::string exclude = include + "|(site)\\.(yaml|json)$|theme\\.json$";

  auto listing = ListWithSiblings(dir.path(), include, exclude, &links);
  ASSERT_TRUE(listing.ok()) << listing.error().message();
  // Copied now, because the listings below report to the same vector and the loop clears it.
  const std::vector<std::string> walk_skipped = skipped;
  EXPECT_EQ(listing->matched, *ListByPattern(dir.path(), true, include, "", &links));
  EXPECT_EQ(listing->matched, (std::vector<std::string>{"a/b/my-index.md", "a/b/page.md",
                                                        "a/index.md", "index.md", "x/index.html"}));
  std::vector<std::string> dirs;
  for (const auto& [rel, names] : listing->siblings) {
    dirs.push_back(rel);
    skipped.clear();
    // The root has the empty string as its key, so its path is used as it is. The listing is not
    // recursive, as siblings come from one directory only.
    auto alone =
        ListByPattern(rel.empty() ? dir.path() : dir.Join(rel), false, "", exclude, &links);
    ASSERT_TRUE(alone.ok());
    EXPECT_EQ(names, *alone) << rel;
  }
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(dirs, (std::vector<std::string>{"", "a", "a/b", "x"}));
  EXPECT_EQ(listing->siblings[""], (std::vector<std::string>{"logo.png"}));
  EXPECT_EQ(listing->siblings["a"],
            (std::vector<std::string>{"alias.jpg", "notes.txt", "photo.jpg"}));
  // A page directory without other files still has an entry, which the comparison of dirs above
  // shows.
  EXPECT_TRUE(listing->siblings["a/b"].empty());
  // The link out of a page directory is reported once; one where no page is, never.
  EXPECT_EQ(walk_skipped, std::vector<std::string>{dir.Join("a/leak.txt")});
  EXPECT_FALSE(ListWithSiblings(dir.path(), "(", exclude).ok());
}

// The fallback is used only when the given name is empty.
TEST(ResourceDirectoryName, FallsBack) {
  EXPECT_EQ(ResourceDirectoryName("", "layouts"), "layouts");
  EXPECT_EQ(ResourceDirectoryName("tpl", "layouts"), "tpl");
}

}  // namespace
}  // namespace quolm::files
