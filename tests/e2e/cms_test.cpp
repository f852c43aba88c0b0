// End-to-end behaviour of the cms commands: the real binary creating the starter website and
// pages, and listing pages, assets, data and content types of a fixture website.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/process.h"

namespace quolm {
namespace {

namespace fs = std::filesystem;
using testing::CopyFixture;
using testing::Count;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::ReadFileOrDie;
using testing::ReadTree;
using testing::RunQuolmctl;
using testing::TempDir;

// Runs in `cwd`.
ProcessResult Quolmctl(const std::vector<std::string>& args, const std::string& cwd = "") {
  // An empty cwd is passed on as it is; tests that use relative paths always give a directory.
  ProcessOptions o;
  o.cwd = cwd;
  return RunQuolmctl(args, o);
}

// A writable copy of the fixture website; commands get `-c <dir>/site/site.yaml`.
struct FixtureSite {
  // Order matters here: members are initialised as declared, root is built from dir and config
  // from root. The directory object also has to outlive every command run against it.
  TempDir dir;
  std::string root = dir.Join("site");
  std::string config = root + "/site.yaml";
  // Copying gives each test its own files to change or delete, so the shared fixture stays as it
  // was and tests do not depend on their order.
  FixtureSite() { CopyFixture("cms/site", root); }
  ProcessResult Cms(std::vector<std::string> args) const {
    // Callers write only the words after "cms". The configuration goes last, behind positional
    // arguments and other options, so one helper serves every sub-command.
    args.insert(args.begin(), "cms");
    args.push_back("-c");
    args.push_back(config);
    return Quolmctl(args);
  }
};

// Sorted by path, because the creation test turns this list into the expected output line by line.
// A new starter file must go in at its sorted place. The settings file is left out since its name
// depends on the format and it is reported differently.
const std::vector<std::string> kStarterFiles = {
    "content/about/index.md",
    "content/blog/hello-again/index.md",
    "content/blog/hello-world/index.md",
    "content/blog/index.md",
    "content/index.md",
    "data/nav.yaml",
    "fragments/footer.html",
    "fragments/head.html",
    "fragments/header.html",
    "fragments/icons/feed.svg",
    "layouts/blog.html",
    "layouts/default.html",
    "static/css/highlight.css",
    "static/css/reset.css",
    "static/css/style.css",
    "static/favicon.ico",
    "static/js/components/example-component.js",
    "static/js/components/relative-time.js",
    "static/js/main.js",
    "theme.json",
};

// Supplies the options that creation requires, so that tests state only the directory and what
// differs. The extra arguments follow the title and may add options such as --format.
ProcessResult NewWebsite(const std::string& cwd, const std::string& dir,
                         std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {
      "cms", "new", "website", dir, "--baseurl", "https://example.com/", "--title", "My Site"};
  args.insert(args.end(), extra.begin(), extra.end());
  return Quolmctl(args, cwd);
}

// Goes from creation through a build to the finished pages, so it catches starter files that are
// written correctly but do not build together.
TEST(CmsNewWebsite, StarterSiteBuildsWithBothPostsOnTheBlogAndInItsFeed) {
  TempDir tmp;
  auto created = NewWebsite(tmp.path(), "site");
  ASSERT_EQ(created.exit_code, 0) << created.out;
  // Rebuilds the full report: one line for each starter file in list order, then the settings
  // file, which comes last and in quotes.
  std::string expected;
  for (const auto& f : kStarterFiles) expected += "file site/" + f + " created\n";
  expected += "website \"site/site.yaml\" created\n";
  EXPECT_EQ(created.out, expected);

  const std::string settings = ReadFileOrDie(tmp.Join("site/site.yaml"));
  EXPECT_NE(settings.find("base_url: https://example.com/"), std::string::npos) << settings;
  EXPECT_NE(settings.find("theme: theme.json"), std::string::npos) << settings;
  EXPECT_NE(settings.find("tidy_mode: true"), std::string::npos) << settings;

  // A fixed identifier makes the output directory predictable: builds/b1 inside the website.
  auto built = Quolmctl({"build", "-c", "site/site.yaml", "--id", "b1"}, tmp.path());
  ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
  // The exit code alone is not enough, as a build could succeed and still print a complaint; a new
  // user's first build should print neither word.
  EXPECT_EQ(built.out.find("error"), std::string::npos) << built.out;
  EXPECT_EQ(built.out.find("warning"), std::string::npos) << built.out;
  // Ends in a slash so that file names can simply be appended.
  const std::string out = tmp.Join("site/builds/b1/");
  for (const char* f : {"index.html", "about/index.html", "blog/hello-world/index.html",
                        "blog/hello-again/index.html", "css/highlight.css", "js/main.js",
                        "js/components/relative-time.js"}) {
    EXPECT_TRUE(fs::exists(out + f)) << f;
  }

  const std::string blog = ReadFileOrDie(out + "blog/index.html");
  EXPECT_NE(blog.find(">Hello world</a>"), std::string::npos) << blog;
  EXPECT_NE(blog.find(">Hello again</a>"), std::string::npos) << blog;
  // Compares positions in the page, so the link that appears earlier has the smaller offset.
  EXPECT_LT(blog.find(">Hello again</a>"), blog.find(">Hello world</a>"));  // newest first
  // Only the post with a summary break gets the link to the rest.
  EXPECT_EQ(Count(blog, "Continue Reading →"), 1u) << blog;
  EXPECT_NE(blog.find("<relative-time><time datetime=\"2025-05-24T09:30:00-07:00\">"),
            std::string::npos);
  EXPECT_EQ(blog.find("qm-"), std::string::npos) << "tidy mode leaves no directives";

  const std::string feed = ReadFileOrDie(out + "blog/atom.xml");
  // Entries are counted as well as looked up by title, so a page that is not a post cannot slip
  // into the feed.
  EXPECT_EQ(Count(feed, "<entry>"), 2u) << feed;
  EXPECT_NE(feed.find("Hello world"), std::string::npos);
  EXPECT_NE(feed.find("Hello again"), std::string::npos);

  const std::string home = ReadFileOrDie(out + "index.html");
  // The code block must be highlighted with numbered lines, and the stylesheet that colours it
  // must be linked from the page.
  EXPECT_NE(home.find("<code class=\"language-sh hljs\">"), std::string::npos) << home;
  EXPECT_NE(home.find("<span class=\"ln\">1</span>"), std::string::npos);
  EXPECT_NE(home.find("href=\"/css/highlight.css\""), std::string::npos);
  EXPECT_NE(home.find("<example-component"), std::string::npos);
  EXPECT_NE(home.find("https://github.com/quolm/quolmctl#readme"), std::string::npos);
}

TEST(CmsNewWebsite, NeverOverwritesAndWritesNothingWhenAFileExists) {
  TempDir tmp;
  ASSERT_EQ(NewWebsite(tmp.path(), "site").exit_code, 0);
  // An edit made by the user between two runs; it has to survive the second one.
  tmp.Write("site/content/index.md", "my own words\n");
  auto again = NewWebsite(tmp.path(), "site");
  EXPECT_EQ(again.exit_code, 1);
  // The whole output is compared, so no "created" line may come before the refusal. Every target
  // must therefore be checked before the first is written.
  EXPECT_EQ(again.out, "file site/site.yaml already exists\n");
  EXPECT_EQ(ReadFileOrDie(tmp.Join("site/content/index.md")), "my own words\n");

  // One starter file in an otherwise empty directory: named, and nothing else is written.
  tmp.Write("other/static/css/style.css", "mine\n");
  auto blocked = NewWebsite(tmp.path(), "other");
  EXPECT_EQ(blocked.exit_code, 1);
  EXPECT_EQ(blocked.out, "file other/static/css/style.css already exists\n");
  // Comparing the complete tree, paths and contents together, shows both that the existing file is
  // unchanged and that no other was added beside it.
  EXPECT_EQ(ReadTree(tmp.Join("other")),
            (std::map<std::string, std::string>{{"static/css/style.css", "mine\n"}}));

  // So does a file where the website needs a directory.
  tmp.Write("plain/content", "not a directory\n");
  // Here "content" is a plain file, while the starter pages need it to be a directory. The
  // blocking path itself is named, not the page beneath it.
  auto file_as_dir = NewWebsite(tmp.path(), "plain");
  EXPECT_EQ(file_as_dir.out, "file plain/content already exists\n");
  EXPECT_EQ(ReadTree(tmp.Join("plain")),
            (std::map<std::string, std::string>{{"content", "not a directory\n"}}));

  // A dangling link counts: writing through it would create a file elsewhere.
  fs::create_directories(tmp.Join("linked"));
  // The target is deliberately not created. An ordinary existence test follows links and would
  // call linked/theme.json absent.
  fs::create_symlink(tmp.Join("elsewhere"), tmp.Join("linked/theme.json"));
  auto linked = NewWebsite(tmp.path(), "linked");
  EXPECT_EQ(linked.out, "file linked/theme.json already exists\n");
  // Checks the link's target, since a write through the link would have appeared there and not in
  // the website directory.
  EXPECT_FALSE(fs::exists(tmp.Join("elsewhere")));
}

// Each case has one bad argument among otherwise good ones, so the message shows which check
// refused it.
TEST(CmsNewWebsite, BadArgumentsFailBeforeWriting) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"cms", "new", "website", "site", "--baseurl", "ftp://x", "--title", "T"},
       "baseurl scheme \"ftp\" invalid"},
      {{"cms", "new", "website", "https://example.com/site", "--baseurl", "https://x/", "--title",
        "T"},
       "path scheme \"https\" invalid"},
      {{"cms", "new", "website", "site", "other", "--baseurl", "https://x/", "--title", "T"},
       "expected exactly 1 argument, got 2 (site, other)"},
      // The format becomes part of a file name.
      {{"cms", "new", "website", "site", "--baseurl", "https://x/", "--title", "T", "--format",
        "yaml/../../escape"},
       "format \"yaml/../../escape\" unsupported (expected one of: yaml, yml, json)"},
  };
  for (const auto& c : cases) {
    // A new directory for each case, because the emptiness check below would otherwise see what an
    // earlier case left.
    TempDir tmp;
    auto r = Quolmctl(c.args, tmp.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    // Stricter than looking for the settings file: not even the website directory may have been
    // created. It also catches the format case, whose name would climb out of the website.
    EXPECT_TRUE(fs::is_empty(tmp.path())) << c.message;
  }
}

// Writing settings as JSON is only useful if other commands can read them, so the test lists the
// pages through the new file.
TEST(CmsNewWebsite, JSONSettingsLoadAgain) {
  TempDir tmp;
  // The format also decides the file name, so the settings end up in site.json.
  ASSERT_EQ(NewWebsite(tmp.path(), "site", {"--format", "json"}).exit_code, 0);
  const std::string settings = ReadFileOrDie(tmp.Join("site/site.json"));
  EXPECT_EQ(settings.front(), '{');
  EXPECT_NE(settings.find("\"title\": \"My Site\""), std::string::npos) << settings;
  auto listed = Quolmctl({"cms", "page", "ls", "-c", "site/site.json"}, tmp.path());
  EXPECT_EQ(listed.exit_code, 0) << listed.out;
  // A starter post in the listing shows that the settings were loaded and the content directory
  // was found through them.
  EXPECT_NE(listed.out.find("/blog/hello-again/"), std::string::npos) << listed.out;
}

// Compares the tree with an earlier snapshot and returns the first path, relative to root, that
// was not in it. Changed contents are not noticed, and an empty string means that nothing was
// added. Callers take a new snapshot before each command, or they would be given the page from an
// earlier step.
std::string NewFile(const std::string& root, const std::map<std::string, std::string>& before) {
  for (const auto& [path, content] : ReadTree(root)) {
    if (!before.contains(path)) return path;
  }
  return "";
}

// Pages get their directory in several ways: from a timestamp, from the title, from random digits
// or from a given slug. The steps share one website, and the conflict step relies on the post
// created before it.
TEST(CmsNewPage, DirectoryNamesFromTheContentType) {
  FixtureSite site;
  const std::string content = site.root + "/content";

  // Without a content type: content/-/<last modified in Unix milliseconds>/index.md.
  auto before = ReadTree(content);
  auto plain = site.Cms({"new", "page", "--title", "Plain"});
  ASSERT_EQ(plain.exit_code, 0) << plain.out;
  std::string made = NewFile(content, before);
  std::smatch m;
  // Thirteen digits is the length of a millisecond timestamp for any date from 2001 to 2286, so
  // the pattern does not depend on when the test runs.
  ASSERT_TRUE(std::regex_match(made, m, std::regex("-/([0-9]{13})/index\\.md"))) << made;
  // The reported number is the size of the file in bytes, checked against what is really on disk.
  EXPECT_EQ(plain.out, "writing " + std::to_string(ReadFileOrDie(content + "/" + made).size()) +
                           " bytes to content/" + made + "\n");
  const std::string page = ReadFileOrDie(content + "/" + made);
  EXPECT_TRUE(page.starts_with("---\ncreated_at: ")) << page;
  EXPECT_NE(page.find("layout: default\n"), std::string::npos) << page;
  EXPECT_NE(page.find("title: Plain\n"), std::string::npos) << page;

  // The type is found ignoring case; title-kabob trims before replacing, so the comma and the
  // exclamation mark leave "hello-world-"; the path template holds the creation year.
  before = ReadTree(content);
  auto post = site.Cms({"new", "page", "--content-type", "blog post", "--title", "Hello, World!",
                        "--content", "Body text"});
  ASSERT_EQ(post.exit_code, 0) << post.out;
  EXPECT_TRUE(post.out.starts_with("content-type \"Blog Post\" loading\n")) << post.out;
  made = NewFile(content, before);
  // The type's path is blog/${year}, so only the century is fixed here. The comma and the space
  // after it become a single hyphen, and the exclamation mark leaves the one at the end.
  EXPECT_TRUE(std::regex_match(made, std::regex("blog/20[0-9]{2}/hello-world-/index\\.md")))
      << made;
  EXPECT_NE(ReadFileOrDie(content + "/" + made).find("layout: post\n"), std::string::npos);

  // Same title again: a conflict that leaves the file as it was.
  const std::string existing = ReadFileOrDie(content + "/" + made);
  // The type's name is in different case from the first run and the content is different, yet the
  // title leads to the same directory, which is what makes it a conflict.
  auto again = site.Cms(
      {"new", "page", "--content-type", "Blog Post", "--title", "Hello, World!", "--content", "x"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.out.find("page.create conflict: page already exists at " + content + "/" + made),
            std::string::npos)
      << again.out;
  EXPECT_EQ(ReadFileOrDie(content + "/" + made), existing);

  // A manual type: a draft without slug gets "d" and eleven hex digits, stored as YAML.
  before = ReadTree(content);
  auto draft = site.Cms({"new", "page", "--content-type", "ab", "--draft", "--title", "Later"});
  ASSERT_EQ(draft.exit_code, 0) << draft.out;
  made = NewFile(content, before);
  // The letter and the digits make twelve characters in all.
  EXPECT_TRUE(std::regex_match(made, std::regex("notes/d[0-9a-f]{11}/index\\.yaml"))) << made;
  const std::string yaml = ReadFileOrDie(content + "/" + made);
  EXPECT_NE(yaml.find("draft: true\n"), std::string::npos) << yaml;
  // The same type without --draft: an explicit slug is used as the directory name, and no title is
  // needed.
  auto slugged = site.Cms({"new", "page", "--content-type", "ab", "--slug", "my-note"});
  EXPECT_EQ(slugged.exit_code, 0) << slugged.out;
  EXPECT_TRUE(fs::exists(content + "/notes/my-note/index.yaml"));

  struct Failure {
    std::vector<std::string> args;
    std::string message;
  };
  // A slug containing a slash would add a directory level. The type "ab" fails here with neither a
  // slug nor --draft, and "Blog Post" fails because its directory is made from a title. In the
  // last case the loading line is printed before the error.
  const std::vector<Failure> failures = {
      {{"new", "page", "--slug", "a/b"}, "page.slug cannot contain a slash (a/b)\n"},
      {{"new", "page", "--content-type", "ab"}, "content-type requires page.slug property\n"},
      {{"new", "page", "--content-type", "Blog Post"},
       "content-type \"Blog Post\" loading\ncontent-type requires page.title property\n"},
  };
  for (const auto& f : failures) {
    before = ReadTree(content);
    auto r = site.Cms(f.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out.ends_with(f.message)) << r.out;
    // A refused page must leave no trace, neither a new file nor a change to an existing one.
    EXPECT_EQ(ReadTree(content), before);
  }
}

TEST(CmsPage, ListsWithPaddedColumnsOldestFirst) {
  FixtureSite site;
  auto all = site.Cms({"page", "ls"});
  ASSERT_EQ(all.exit_code, 0) << all.out;
  // Without a filter everything is listed, drafts included. A column is as wide as its longest
  // value plus two: the date with an offset has 25 characters, so titles start at 27. The last
  // column gets one space, so "/blog/draft-idea/" with 17 characters makes it 18.
  EXPECT_EQ(all.out,
            "Last Modified              Title     Draft  Path              \n"
            "-------------              -----     -----  ----              \n"
            "2023-12-31T23:00:00Z       Idea      true   /blog/draft-idea/ \n"
            "2024-01-02T03:04:05Z       Home      false  /                 \n"
            "2024-02-10T12:00:00+01:00  First     false  /blog/first/      \n"
            "2024-03-01T00:00:00Z       About Us  false  /about/           \n");
  auto drafts = site.Cms({"page", "ls", "drafts"});
  // Widths come from the values and not the headers. "Idea" makes the title column 6 wide, and the
  // header "Title" with 5 characters still fits, leaving one space.
  EXPECT_EQ(drafts.out,
            "Last Modified         Title Draft  Path              \n"
            "-------------         ----- -----  ----              \n"
            "2023-12-31T23:00:00Z  Idea  true   /blog/draft-idea/ \n");
  auto pages = site.Cms({"page", "ls", "pages"});
  // Five newlines are the header, the separator and the three pages that are not drafts.
  EXPECT_EQ(Count(pages.out, "\n"), 5u) << pages.out;
  EXPECT_EQ(pages.out.find("Idea"), std::string::npos);

  auto unknown = site.Cms({"page", "ls", "everything"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.out.find("filter \"everything\" unknown (expected one of: all, pages, drafts)"),
            std::string::npos)
      << unknown.out;
}

TEST(CmsPage, InspectFindsThePathIgnoringCase) {
  FixtureSite site;
  auto about = site.Cms({"page", "inspect", "/ABOUT/"});
  ASSERT_EQ(about.exit_code, 0) << about.out;
  EXPECT_TRUE(about.out.starts_with("{")) << about.out;
  EXPECT_TRUE(about.out.ends_with("}\n"));
  EXPECT_NE(about.out.find("\"path\":\"/about/\""), std::string::npos) << about.out;
  // The canonical address joins the site's base_url and the page's path, with the path in its
  // stored case and not as typed.
  EXPECT_NE(about.out.find("\"canonical_url\":\"https://example.com/about/\""), std::string::npos);
  // Angle brackets in the rendered content are written as JSON unicode escapes, so the text must
  // be searched for in that form.
  EXPECT_NE(about.out.find("\\u003cp\\u003eAbout.\\u003c/p\\u003e"), std::string::npos);

  auto missing = site.Cms({"page", "inspect", "/nowhere/"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "page \"/nowhere/\" not found\n");
}

TEST(CmsAsset, ListsThemeWebsiteAndPageAssets) {
  FixtureSite site;
  auto listed = site.Cms({"asset", "ls"});
  ASSERT_EQ(listed.exit_code, 0) << listed.out;
  // The website's style.css replaces the theme's in the theme's place.
  EXPECT_EQ(listed.out,
            "No  Source                        Size Path                  \n"
            "--  ------                        ---- ----                  \n"
            "1   static/css/style.css          22  /css/style.css        \n"
            "2   theme/static/js/app.js        20  /js/app.js            \n"
            "3   static/robots.txt             14  /robots.txt           \n"
            "4   content/blog/first/cover.jpg  21  /blog/first/cover.jpg \n");

  // Without any asset only the header and separator remain, variable columns one wide.
  TempDir bare;
  // Only the settings are written, with no theme and no static or content directory, and listing
  // must still succeed.
  bare.Write("site.yaml",
             "title: Bare\ndescription: d\nbase_url: https://example.com/\nbyline: {name: B}\n");
  auto empty = Quolmctl({"cms", "asset", "ls", "-c", bare.Join("site.yaml")});
  EXPECT_EQ(empty.exit_code, 0) << empty.out;
  // Only the end is compared, so lines printed before the table do not matter here.
  EXPECT_TRUE(empty.out.ends_with("No  Source Size Path\n--  ------ ---- ----\n")) << empty.out;
}

TEST(CmsAsset, LookupShowsEveryCandidateAndTheOneInEffect) {
  FixtureSite site;
  // The leading slash is optional for finding the asset, but the output repeats the argument as it
  // was typed.
  for (const std::string arg : {"/css/style.css", "css/style.css"}) {
    auto r = site.Cms({"asset", "lookup", arg});
    EXPECT_EQ(r.exit_code, 0);
    // Candidates are shown from the theme to the website, and the last one is the source in
    // effect.
    EXPECT_EQ(r.out, "asset \"" + arg + "\" lookup\n" + "asset \"" + arg +
                         "\" candidate \"theme/static/css/style.css\"\n" + "asset \"" + arg +
                         "\" candidate \"static/css/style.css\"\n" + "asset \"" + arg +
                         "\" source \"static/css/style.css\"\n");
  }
  auto missing = site.Cms({"asset", "lookup", "/nope.png"});
  // An asset that is not found is a valid answer to a lookup, so the exit code stays 0, unlike
  // page inspection.
  EXPECT_EQ(missing.exit_code, 0);
  EXPECT_EQ(missing.out, "asset \"/nope.png\" lookup\nasset \"/nope.png\" not found\n");
}

TEST(CmsAsset, AddCopiesIntoTheStaticDirectoryOnly) {
  FixtureSite site;
  site.dir.Write("logo.svg", "<svg/>");
  // The img directory is part of the destination only, so adding the file has to create it.
  auto added = site.Cms({"asset", "add", site.dir.Join("logo.svg"), "img/logo.svg"});
  ASSERT_EQ(added.exit_code, 0) << added.out;
  EXPECT_EQ(ReadFileOrDie(site.root + "/static/img/logo.svg"), "<svg/>");

  // The snapshot covers the whole temporary directory and not just static, because a copy that
  // climbs out would land above it.
  const auto before = ReadTree(site.dir.path());
  // The first two both resolve to escape.svg in the website's root, one level above static. The
  // second hides the climb behind a real directory, so looking only at the start of the path would
  // miss it.
  for (const std::string dst : {"../escape.svg", "img/../../escape.svg", "/tmp/escape.svg"}) {
    auto r = site.Cms({"asset", "add", site.dir.Join("logo.svg"), dst});
    EXPECT_EQ(r.exit_code, 1) << dst;
    EXPECT_EQ(ReadTree(site.dir.path()), before) << dst;
  }
  // Copying a file onto itself is refused and leaves it whole.
  auto self = site.Cms({"asset", "add", site.root + "/static/robots.txt", "robots.txt"});
  EXPECT_EQ(self.exit_code, 1);
  EXPECT_NE(self.out.find("source and destination are the same file"), std::string::npos)
      << self.out;
  // Opening the destination for writing would have emptied the source, as the two are one file, so
  // the contents are checked and not just the error.
  EXPECT_EQ(ReadFileOrDie(site.root + "/static/robots.txt"), "User-agent: *\n");

  auto count = site.Cms({"asset", "add", "only-one"});
  EXPECT_NE(count.out.find("expected 2 argument(s), got 1 (only-one)"), std::string::npos);
}

// The sizes are not compared as numbers because they depend on the data; only their form and their
// position are fixed.
TEST(CmsData, ListsNamespacesWithTheFirstColumnAtLeastTenWide) {
  FixtureSite site;
  auto listed = site.Cms({"data", "ls"});
  ASSERT_EQ(listed.exit_code, 0) << listed.out << listed.err;
  std::vector<std::string> lines;
  std::stringstream in(listed.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Eight lines are the header, the separator and six namespaces. Fatal, since the loop below
  // indexes lines up to 7.
  ASSERT_EQ(lines.size(), 8u) << listed.out;
  EXPECT_EQ(lines[0], "Namespace  Size");
  EXPECT_EQ(lines[1], "---------  ----");
  const char* names[] = {"build", "data", "env", "qm", "site", "theme"};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_TRUE(std::regex_match(lines[i + 2], std::regex(std::string(names[i]) + " +[0-9]+")))
        << lines[i + 2];
    // Counting from zero, column 10 must be blank and the size must start in column 11, right
    // under the "S" of "Size".
    EXPECT_EQ(lines[i + 2].find_first_not_of(' ', 10), 11u) << lines[i + 2];
  }
  // The computed-data script's console line is silenced without --verbose.
  EXPECT_EQ(listed.out.find("stats computed"), std::string::npos);
  EXPECT_EQ(listed.err.find("stats computed"), std::string::npos) << listed.err;

  auto verbose = site.Cms({"data", "ls", "--verbose"});
  EXPECT_EQ(verbose.exit_code, 0);
  EXPECT_EQ(verbose.out.find("stats computed"), std::string::npos);
  // With --verbose the script's line goes to standard error, so standard output stays a clean
  // table that can be piped onwards.
  EXPECT_NE(verbose.err.find("stats computed"), std::string::npos) << verbose.err;
  EXPECT_NE(verbose.err.find("data \"data/nav.yaml\" loading"), std::string::npos) << verbose.err;
}

TEST(CmsData, InspectPrintsTheValueAtAKeyPath) {
  FixtureSite site;
  auto stats = site.Cms({"data", "inspect", "data.stats"});
  EXPECT_EQ(stats.exit_code, 0) << stats.out;
  // Values are printed as compact JSON with a newline, which is why the strings below keep their
  // quotes.
  EXPECT_EQ(stats.out, "{\"links\":1}\n");
  auto version = site.Cms({"data", "inspect", "qm.version"});
  EXPECT_EQ(version.out, "\"v0.38.0\"\n");
  auto build = site.Cms({"data", "inspect", "build.id"});
  // No build runs here, so the identifier is the fixed word "inspect" and the output is the same
  // each time.
  EXPECT_EQ(build.out, "\"inspect\"\n");
  auto missing = site.Cms({"data", "inspect", "data.nothing"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "no value at keypath \"data.nothing\"\n");
}

// The steps change the same website one after another, first removing a type, then adding a stray
// file, then deleting the directory, so their order matters.
TEST(CmsContentType, ListsAndInspects) {
  FixtureSite site;
  auto listed = site.Cms({"content-type", "ls"});
  ASSERT_EQ(listed.exit_code, 0) << listed.out;
  // Only the name column is padded; "Name" is longer than "Ab" but still printed whole.
  EXPECT_EQ(listed.out,
            "Name       Description\n"
            "----       -----------\n"
            "Ab         Short name, long header\n"
            "Blog Post  A dated blog post\n");

  auto inspected = site.Cms({"content-type", "inspect", "BLOG POST"});
  ASSERT_EQ(inspected.exit_code, 0) << inspected.out;
  // Keys are in alphabetical order, and ${year} is shown as written in the definition, since it is
  // only filled in when a page is created.
  EXPECT_EQ(
      inspected.out,
      "{\"format\":\"md\",\"layout\":\"post\",\"patches\":[{\"op\":\"add\",\"path\":"
      "\"page.summary\",\"value_ref\":\"summary\"}],\"path\":\"blog/${year}\",\"prompts\":[{\"id\":"
      "\"summary\",\"label\":\"Summary\"}],\"template\":{\"tags\":[]},\"unlisted\":false,"
      "\"uri_resolver\":\"title-kabob\"}\n");
  auto missing = site.Cms({"content-type", "inspect", "page"});
  EXPECT_EQ(missing.out, "content-type \"page\" not found\n");

  // A header longer than every name is printed whole and pushes its line to the right.
  fs::remove(site.root + "/theme/types/post.yaml");
  auto short_names = site.Cms({"content-type", "ls"});
  EXPECT_EQ(short_names.out,
            "Name Description\n"
            "---- -----------\n"
            "Ab  Short name, long header\n");

  // A file that is no definition breaks listing; the lookup reports it and finds nothing.
  std::ofstream(site.root + "/theme/types/README.md") << "# types\n";
  auto broken = site.Cms({"content-type", "ls"});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_EQ(broken.out, "unsupported file type: .md\n");
  auto lookup = site.Cms({"content-type", "inspect", "Ab"});
  // Even "Ab", whose own file is intact, is not found while the stray file is there.
  EXPECT_EQ(lookup.out, "unsupported file type: .md\ncontent-type \"Ab\" not found\n");

  // The directory itself goes, stray file included, and listing then prints a sentence where the
  // table would be.
  fs::remove_all(site.root + "/theme/types");
  auto none = site.Cms({"content-type", "ls"});
  EXPECT_EQ(none.out, "No content types configured.\n");
}

}  // namespace
}  // namespace quolm
