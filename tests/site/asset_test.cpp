/*
 * These tests build a throwaway website with a theme and real files on disk, then check how assets
 * are gathered and copied. Listing runs from theme to website to pages: AssetCandidates keeps
 * every find, AssetEntries merges those with the same public path, and AssetPublicPaths reduces
 * the result to paths. The copy tests call Website::CopyAsset and then inspect the log, the
 * destination's bytes and its directory, since a refused or failed copy must leave existing files
 * as they were.
 */
#include "site/asset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "base/path.h"
#include "files/files.h"
#include "site/page.h"
#include "site/website.h"
#include "support/process.h"
#include "templates/theme/theme.h"

namespace quolm::site {
namespace {

using quolm::testing::ReadFileOrDie;
using quolm::testing::TempDir;

// A website at dir/site.yaml whose theme lives in dir/theme, with the given static files.
struct Fixture {
  TempDir dir;
  Website website;
  std::shared_ptr<templates::theme::Theme> theme;

  Fixture(const std::vector<std::string>& theme_files,
          const std::vector<std::string>& website_files) {
    website.uri = base::Url{.path = dir.Join("site.yaml")};
    // Each file's content names its origin and path, such as `theme css/style.css`, so reading a
    // chosen source file shows which copy won.
    for (const auto& f : theme_files) dir.Write("theme/static/" + f, "theme " + f);
    for (const auto& f : website_files) dir.Write("static/" + f, "website " + f);
    theme =
        std::make_shared<templates::theme::Theme>(base::Url{.path = dir.Join("theme/theme.json")});
    EXPECT_FALSE(theme->DiscoverAssets());
    // gtest's ASSERT macros return from the function and can't be used in a constructor, so the
    // listing is checked with EXPECT and then guarded before it is dereferenced.
    auto listed = files::List(website.StaticDirPath(), true);
    EXPECT_TRUE(listed.ok());
    if (listed.ok()) website.assets = *listed;
    website.theme = theme;
  }
};

std::string Summary(const std::vector<Asset>& assets) {
  std::string out;
  for (const Asset& a : assets) {
    out += std::string(AssetSourceName(a.source)) + " " + a.public_path + "\n";
  }
  return out;
}

TEST(AssetEntriesTest, LaterSourcesReplaceEarlierOnesInPlace) {
  Fixture f({"css/style.css", "js/app.js", "img/logo.png"}, {"css/style.css", "robots.txt"});
  Pages pages;
  auto post = std::make_shared<Page>();
  // img/logo.png also exists in the theme, and cover.jpg is listed again by the second page, so
  // both kinds of clash occur. The null page between them must be skipped.
  post->assets = {"blog/post/cover.jpg", "img/logo.png"};
  auto other = std::make_shared<Page>();
  other->assets = {"blog/post/cover.jpg"};
  pages.items = {post, nullptr, other};

  auto candidates = AssetCandidates(f.theme.get(), &f.website, &pages);
  ASSERT_TRUE(candidates.ok()) << candidates.error().message();
  // Candidates keep their repeats: three from the theme, two from the website, three from the
  // pages. Theme files come out sorted, img before js, although the fixture wrote js first.
  EXPECT_EQ(Summary(*candidates),
            "theme /css/style.css\ntheme /img/logo.png\ntheme /js/app.js\n"
            "website /css/style.css\nwebsite /robots.txt\n"
            "page /blog/post/cover.jpg\npage /img/logo.png\npage /blog/post/cover.jpg\n");

  auto entries = AssetEntries(f.theme.get(), &f.website, &pages);
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  // The eight candidates shrink to five. A later source takes over the slot where its public path
  // first appeared: the website's style.css stays first and the page's logo.png stays second,
  // while paths not seen before go to the end.
  EXPECT_EQ(Summary(*entries),
            "website /css/style.css\npage /img/logo.png\ntheme /js/app.js\n"
            "website /robots.txt\npage /blog/post/cover.jpg\n");
  const Asset& css = (*entries)[0];
  EXPECT_EQ(css.rel_path, "css/style.css");
  EXPECT_EQ(ReadFileOrDie(css.source_path), "website css/style.css");
  // Page assets are relative to the website's content directory, unlike website assets, which lie
  // under static.
  EXPECT_EQ((*entries)[4].source_path, f.dir.Join("content/blog/post/cover.jpg"));

  // The website load publishes theme and website assets only.
  auto paths = AssetPublicPaths(f.theme.get(), &f.website, nullptr);
  ASSERT_TRUE(paths.ok());
  EXPECT_EQ(*paths, (std::vector<std::string>{"/css/style.css", "/img/logo.png", "/js/app.js",
                                              "/robots.txt"}));
}

TEST(AssetEntriesTest, WorksWithoutThemeButNotWithoutWebsite) {
  Fixture f({}, {"a.txt"});
  auto paths = AssetPublicPaths(nullptr, &f.website, nullptr);
  ASSERT_TRUE(paths.ok());
  EXPECT_EQ(*paths, std::vector<std::string>{"/a.txt"});

  // The theme and pages arguments may be null, but a null website is an error even when a theme is
  // given.
  auto none = AssetEntries(f.theme.get(), nullptr, nullptr);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "website is required");
}

TEST(AssetEntriesTest, UncleanRelativePathEndsTheListing) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/../b.css", "file path \"a/../b.css\" is not a valid relative path"},
      {"./b.css", "file path \"./b.css\" is not a valid relative path"},
      {"/etc/passwd", "file path \"/etc/passwd\" is not a valid relative path"},
      {"css\\b.css", "file path \"css\\\\b.css\" must use slash separators"},
  };
  for (const auto& [path, message] : cases) {
    Fixture f({}, {});
    Pages pages;
    pages.items = {std::make_shared<Page>()};
    // The valid ok.png comes first to show that one bad path fails the whole call instead of
    // returning the entries gathered so far.
    pages.items[0]->assets = {"ok.png", path};
    auto entries = AssetEntries(nullptr, &f.website, &pages);
    ASSERT_FALSE(entries.ok()) << path;
    EXPECT_EQ(entries.error().message(), message);
  }
}

// Names in the directory other than `keep`: leftovers of a copy that went wrong.
std::vector<std::string> OtherFiles(const std::string& dir, const std::string& keep) {
  std::vector<std::string> out;
  auto listed = files::List(dir, false);
  // A failed listing also gives an empty result, so callers first read the kept file, which proves
  // that the directory is there.
  if (!listed.ok()) return out;
  for (const auto& name : *listed) {
    if (name != keep) out.push_back(name);
  }
  return out;
}

TEST(CopyAssetTest, CopiesIntoStaticDirectoryCreatingDirectories) {
  Fixture f({}, {});
  f.dir.Write("in/podcast.mp3", "ID3 audio");
  const std::string src = f.dir.Join("in/podcast.mp3");
  std::ostringstream log;
  ASSERT_FALSE(f.website.CopyAsset(src, "media/ep/podcast.mp3", log));
  const std::string dst = f.dir.Join("static/media/ep/podcast.mp3");
  EXPECT_EQ(log.str(), "copying " + src + " to " + dst + "\n");
  EXPECT_EQ(ReadFileOrDie(dst), "ID3 audio");
  struct stat st {};
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  // POSIX can only report the umask by replacing it, so it is set to 0 and put back at once. With
  // a umask of 022 the copy must have mode 0644, that of an ordinary new file and not of a private
  // temporary one.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // A second copy replaces the file whole and leaves nothing beside it.
  f.dir.Write("in/podcast.mp3", "v2");
  ASSERT_FALSE(f.website.CopyAsset(src, "media/ep/podcast.mp3", log));
  EXPECT_EQ(ReadFileOrDie(dst), "v2");
  EXPECT_TRUE(OtherFiles(f.dir.Join("static/media/ep"), "podcast.mp3").empty());
}

TEST(CopyAssetTest, RefusesDestinationsOutsideTheStaticDirectory) {
  Fixture f({}, {});
  f.dir.Write("in/a.txt", "a");
  // The third path climbs out only after entering x, and the last two name the static directory
  // itself and no file in it.
  for (const char* dst : {"../site.yaml", "/tmp/a.txt", "x/../../a.txt", "", "."}) {
    std::ostringstream log;
    base::Error err = f.website.CopyAsset(f.dir.Join("in/a.txt"), dst, log);
    ASSERT_TRUE(err) << dst;
    EXPECT_NE(err.message().find("is not a valid relative path"), std::string::npos)
        << err.message();
    // An empty log shows that the path is checked before the copy is announced.
    EXPECT_EQ(log.str(), "") << dst;
  }
  // The fixture only names site.yaml in the website's uri and doesn't create it, so its presence
  // here would mean that `../site.yaml` had been written.
  EXPECT_FALSE(base::FileExists(f.dir.Join("site.yaml")));
}

TEST(CopyAssetTest, RefusesToCopyAFileOntoItself) {
  Fixture f({}, {"logo.png"});
  const std::string dst = f.dir.Join("static/logo.png");
  ASSERT_EQ(::symlink(dst.c_str(), f.dir.Join("link.png").c_str()), 0);
  // The same file is given by its plain path, by a path with `..` and through a symlink. Comparing
  // strings would catch only the first, and opening the destination for writing would then empty
  // the source.
  for (const std::string& src :
       {dst, f.dir.Join("static/../static/logo.png"), f.dir.Join("link.png")}) {
    std::ostringstream log;
    base::Error err = f.website.CopyAsset(src, "logo.png", log);
    ASSERT_TRUE(err) << src;
    EXPECT_EQ(err.message(),
              "copy " + src + " to " + dst + ": source and destination are the same file");
    EXPECT_EQ(ReadFileOrDie(dst), "website logo.png");
  }
  EXPECT_TRUE(OtherFiles(f.dir.Join("static"), "logo.png").empty());
}

TEST(CopyAssetTest, SourceFailuresLeaveTheDestinationAlone) {
  Fixture f({}, {"keep.txt"});
  // This one write creates in/sub, used as the directory case, and its parent in/, which mkfifo
  // needs below.
  f.dir.Write("in/sub/x", "x");
  struct Case {
    std::string src;
    std::string message;
  };
  const Case cases[] = {
      {f.dir.Join("in/missing.txt"),
       "open " + f.dir.Join("in/missing.txt") + ": no such file or directory"},
      {f.dir.Join("in/sub"), "read " + f.dir.Join("in/sub") + ": is a directory"},
      // A FIFO must neither block the copy nor be read from.
      {f.dir.Join("in/fifo"), "open " + f.dir.Join("in/fifo") + ": not a regular file"},
  };
  ASSERT_EQ(::mkfifo(f.dir.Join("in/fifo").c_str(), 0600), 0);
  for (const Case& c : cases) {
    std::ostringstream log;
    base::Error err = f.website.CopyAsset(c.src, "keep.txt", log);
    ASSERT_TRUE(err) << c.src;
    EXPECT_EQ(err.message(), c.message);
    EXPECT_EQ(ReadFileOrDie(f.dir.Join("static/keep.txt")), "website keep.txt");
    EXPECT_TRUE(OtherFiles(f.dir.Join("static"), "keep.txt").empty());
  }
}

}  // namespace
}  // namespace quolm::site
