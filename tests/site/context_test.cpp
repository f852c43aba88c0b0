/*
 * Follows the data directory on its way into templates. File and directory names are first checked
 * as namespaces, static files are then loaded under them, scripts add computed values, and each
 * render gets a context built around the result. The early tests use bare directories, while the
 * later ones use SiteOnDisk, which writes a small website and points a Build at it. There
 * LoadContext must succeed before global data or render contexts are read.
 */
#include "site/context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include "base/path.h"
#include "base/time.h"
#include "site/build.h"
#include "site/render.h"
#include "support/process.h"

namespace quolm::site {
namespace {

using data::TemplateData;
using data::Value;
using quolm::testing::TempDir;
using ::testing::HasSubstr;

// Computed data runs in the script engine, a module built next to the test binaries.
const bool kBackendPathSet = [] {
  // The initializer runs before main, so the path is set before a test can start the engine. The
  // final 0 keeps a value that is already in the environment, which lets a caller choose another
  // module.
  setenv("QUOLM_V8_ENGINE", QUOLM_BUILD_DIR "/quolm_v8_engine.so", 0);
  return true;
}();

// Maps print as map[key:value ...] and lists as [a b], the form used in the expected strings
// below.
std::string Text(const Value& v) { return data::ToText(v); }

TEST(ScanNamespaceTree, EveryDirectoryAndDataFileClaimsOneNamespace) {
  struct Case {
    std::vector<std::string> files;  // below the data directory; "x/" is an empty directory
    std::string want;
  };
  const std::string pattern = "(must match ^[A-Za-z0-9_]+$)";
  // A namespace is the path without its extension, and case counts in it: Nav and nav can stand
  // side by side. The extension is matched in any case, so nav.YML clashes with nav.yaml. Files of
  // other types are ignored whatever their names, but a directory needs a valid name even if it
  // holds nothing else. Clashing entries are named in the order visited, by byte value, which puts
  // "nav.YML" first.
  const Case cases[] = {
      {{"nav.yaml", "social/twitter.json", "social/links/x.csv", "README.md", "my-notes.txt"}, ""},
      {{"nav.yaml", "nav.json"},
       "data: namespace \"nav\" claimed by both \"nav.json\" and \"nav.yaml\""},
      {{"nav.yaml", "nav.YML"},
       "data: namespace \"nav\" claimed by both \"nav.YML\" and \"nav.yaml\""},
      {{"Nav.YAML", "nav.yaml"}, ""},
      {{"blog/posts.yaml", "blog.yaml"},
       "data: namespace \"blog\" claimed by both \"blog\" and \"blog.yaml\""},
      {{"blog/", "blog.opml"},
       "data: namespace \"blog\" claimed by both \"blog\" and \"blog.opml\""},
      {{"stats.js", "stats.csv"},
       "data: namespace \"stats\" claimed by both \"stats.csv\" and \"stats.js\""},
      {{"my-links.yaml"},
       "data file \"my-links.yaml\": invalid namespace segment \"my-links\" " + pattern},
      {{"ok/bad name.json"},
       "data file \"ok/bad name.json\": invalid namespace segment \"bad name\" " + pattern},
      {{"my-dir/x.yaml"}, "data dir \"my-dir\": invalid namespace segment \"my-dir\" " + pattern},
      {{"my-dir/notes.txt"},
       "data dir \"my-dir\": invalid namespace segment \"my-dir\" " + pattern},
      {{"a.b.yaml"}, "data file \"a.b.yaml\": invalid namespace segment \"a.b\" " + pattern},
      // The walk finishes a directory before its later siblings ("a/..." before "a.json").
      {{"a/x.yaml", "a/x.json", "a.json"},
       "data: namespace \"a.x\" claimed by both \"a/x.json\" and \"a/x.yaml\""},
      {{"a/b-c.yaml", "a-b.yaml"},
       "data file \"a/b-c.yaml\": invalid namespace segment \"b-c\" " + pattern},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    TempDir dir;
    for (const std::string& f : c.files) {
      // A trailing slash asks for an empty directory. Files all get the same body because the
      // cases turn on names alone.
      if (f.back() == '/') {
        std::filesystem::create_directories(dir.Join("data/" + f));
      } else {
        dir.Write("data/" + f, "{}");
      }
    }
    EXPECT_EQ(ScanNamespaceTree(dir.Join("data")).message(), c.want);
  }
}

TEST(ScanNamespaceTree, TheDataRootItself) {
  TempDir dir;
  // A data directory is optional, so a missing one is no error.
  EXPECT_FALSE(ScanNamespaceTree(dir.Join("missing")));
  EXPECT_FALSE(ScanNamespaceTree(dir.Join("missing/deeper")));
  dir.Write("data", "a file");
  EXPECT_EQ(ScanNamespaceTree(dir.Join("data")).message(),
            "data root \"" + dir.Join("data") + "\" is not a directory");
  // The parent is a regular file here, which the system reports differently from a missing entry;
  // it still counts as no data directory.
  EXPECT_FALSE(ScanNamespaceTree(dir.Join("data/below")));
}

TEST(NamespaceSegments, FromRelativePaths) {
  using Segments = std::vector<std::string>;
  // The file form drops the extension from the last segment, while the directory form uses each
  // segment as it stands.
  EXPECT_EQ(*NamespaceSegmentsFromRelPath("social/twitter.json"), (Segments{"social", "twitter"}));
  EXPECT_EQ(*NamespaceSegmentsFromRelPath("nav.yaml"), (Segments{"nav"}));
  EXPECT_EQ(*NamespaceSegmentsFromDirRelPath("a/b_2"), (Segments{"a", "b_2"}));
  EXPECT_EQ(NamespaceSegmentsFromRelPath("").error().message(), "empty path");
  EXPECT_EQ(NamespaceSegmentsFromDirRelPath("").error().message(), "empty path");
  // An empty segment is refused and not collapsed into its neighbours.
  EXPECT_FALSE(NamespaceSegmentsFromDirRelPath("a//b").ok());
}

TEST(SetNested, CreatesMapsAndRefusesToReplace) {
  TemplateData root = TemplateData::New();
  ASSERT_FALSE(SetNested(root, {"social", "twitter"}, Value("t")));
  // The second call reuses the map that the first one created for social, so both keys end up in
  // it.
  ASSERT_FALSE(SetNested(root, {"social", "links"}, Value("l")));
  ASSERT_FALSE(SetNested(root, {"nav"}, Value(1)));
  EXPECT_EQ(Text(Value(root)), "map[nav:1 social:map[links:l twitter:t]]");
  EXPECT_EQ(SetNested(root, {"social", "twitter"}, Value("again")).message(),
            "namespace \"social.twitter\" already set");
  // Setting a name that already holds a map is refused too, as it would discard everything below
  // it.
  EXPECT_EQ(SetNested(root, {"social"}, Value("again")).message(),
            "namespace \"social\" already set");
  EXPECT_EQ(Text(root.Get("social.twitter")), "t");
}

Website MakeWebsite(const TempDir& dir) {
  Website w;
  // The file itself is not written; its location serves as the base for the data directory and for
  // the paths in the log.
  w.uri = base::Url{.path = dir.Join("site.yaml")};
  w.base_url = "https://example.com/";
  w.title = "T";
  w.description = "D";
  w.byline = Byline{.name = "A"};
  return w;
}

TEST(LoadStaticData, DataFilesBecomeNestedNamespaces) {
  TempDir dir;
  dir.Write("data/nav.yaml", "main: [home, about]\n");
  dir.Write("data/social/twitter.yaml", "handle: '@quolm'\n");
  dir.Write("data/social/feeds/list.json", "{\"count\": 2}\n");
  dir.Write("data/people.csv", "name,age\nAda,36\n");
  // This file and the next two must leave no key behind. The static loader passes over an
  // upper-case extension, although the namespace scan counts it, and it leaves scripts to the
  // computed data step.
  dir.Write("data/Nav.YAML", "ignored: true\n");
  dir.Write("data/stats.js", "export default () => ({});\n");
  dir.Write("data/notes.txt", "not data\n");
  const Website site = MakeWebsite(dir);
  std::ostringstream log;
  auto loaded = LoadStaticData(site, dir.Join("data"), true, log);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  std::vector<std::string> keys;
  for (const auto& [k, v] : loaded->entries()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"nav", "people", "social"}));
  EXPECT_EQ(Text(loaded->Get("nav.main")), "[home about]");
  EXPECT_EQ(Text(loaded->Get("social.twitter.handle")), "@quolm");
  EXPECT_EQ(Text(loaded->Get("social.feeds.list.count")), "2");
  // The header line of the CSV file supplies the field names and is not counted, which leaves the
  // one row for Ada.
  EXPECT_EQ(loaded->Len("people"), 1);
  // Logged paths start at the site's directory, and files that are skipped get no line. The order
  // is that of the walk, so social/feeds is finished before social/twitter.yaml.
  EXPECT_EQ(log.str(),
            "data \"data/nav.yaml\" loading\n"
            "data \"data/people.csv\" loading\n"
            "data \"data/social/feeds/list.json\" loading\n"
            "data \"data/social/twitter.yaml\" loading\n");

  // No directory is passed here: the data directory is found from the website's own location.
  auto quiet = NamespacedTemplateData(site, false, log);
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(Text(quiet->Get("nav.main")), "[home about]");

  auto none = LoadStaticData(site, dir.Join("missing"), false, log);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->Size(), 0u);
}

TEST(LoadStaticData, ErrorsNameTheFile) {
  // Errors name files relative to the data directory, without the data/ prefix seen in the log.
  // They are compared by their start, since a parser's own message may follow.
  const std::pair<std::vector<std::pair<std::string, std::string>>, std::string> cases[] = {
      {{{"bad.yaml", "a: [\n"}}, "data \"bad.yaml\": "},
      {{{"a.yaml", "x: 1\n"}, {"a.json", "{}"}}, "data: namespace \"a\" claimed by both"},
      {{{"my-links.yaml", "x: 1\n"}}, "data file \"my-links.yaml\": invalid namespace segment"},
  };
  for (const auto& [files, want] : cases) {
    SCOPED_TRACE(want);
    TempDir dir;
    for (const auto& [rel, text] : files) dir.Write("data/" + rel, text);
    std::ostringstream log;
    auto loaded = LoadStaticData(MakeWebsite(dir), dir.Join("data"), false, log);
    ASSERT_FALSE(loaded.ok());
    EXPECT_THAT(loaded.error().message(), ::testing::StartsWith(want));
  }
}

// A website on disk with a theme, one page and the given data files.
struct SiteOnDisk {
  // Members are destroyed in reverse order, so the directory object outlives the website and the
  // build, which hold paths into it.
  TempDir dir;
  std::shared_ptr<Website> website = std::make_shared<Website>();
  Build build;

  explicit SiteOnDisk(const std::vector<std::pair<std::string, std::string>>& files) {
    dir.Write("site.yaml",
              "title: T\ndescription: D\nbase_url: https://example.com/\nbyline:\n  name: A\n");
    dir.Write("theme.json", R"({"name": "Theme"})");
    // The page below names no layout and is rendered through this one.
    dir.Write("layouts/default.html",
              "<html><body><h1 qm-apply>${ page.title }</h1></body></html>");
    dir.Write("data/nav.yaml", "main: [home, about, blog]\n");
    dir.Write("content/index.md", "---\ntitle: Home\n---\nHome.\n");
    for (const auto& [rel, text] : files) dir.Write(rel, text);
    website->uri = base::Url{.path = dir.Join("site.yaml")};
    // The build shares the website object, so what LoadContext stores can be read through either
    // of them.
    build.website = website;
    build.id = "unit";
    build.uri = base::Url{.path = dir.Join("builds/unit")};
    // Without this the log would lack the "loading" lines that a test below looks for.
    build.config.verbose = true;
  }
};

TEST(ComputedData, ScriptsSeeTheContextAndEarlierResults) {
  // The second script needs the first one's result: stats counts the 3 entries of nav.main, and
  // sum then returns 3 * 10 = 30. This works because scripts run in path order and each result is
  // stored before the next script starts.
  SiteOnDisk s({
      {"data/stats.js",
       "export default function () {\n"
       "  return {links: data.nav.main.length, pages: site.pages.length, id: build.id,\n"
       "          version: qm.version};\n"
       "}\n"},
      {"data/totals/sum.js", "export default () => data.stats.links * 10;\n"},
  });
  std::ostringstream log;
  ASSERT_FALSE(s.build.LoadContext(&log)) << log.str();
  const TemplateData& d = s.website->global_data;
  EXPECT_EQ(Text(d.Get("stats")), "map[id:unit links:3 pages:1 version:v0.38.0]");
  // A script's result is placed by its path, just like a static file, so totals/sum.js becomes
  // totals.sum.
  EXPECT_EQ(Text(d.Get("totals.sum")), "30");
  EXPECT_THAT(log.str(), HasSubstr("computed data \"data/stats.js\" loading\n"));
  EXPECT_THAT(log.str(), HasSubstr("computed data \"data/totals/sum.js\" loading\n"));
  // Renders see the same data.
  EXPECT_EQ(Text(s.build.Context().Get("data.totals.sum")), "30");
}

TEST(ComputedData, FailuresEndTheContextLoading) {
  // The nav.js row relies on the data/nav.yaml that SiteOnDisk writes for every site. All three
  // problems must stop the loading and not merely be logged.
  const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
      {{"data/boom.js", "export default () => { throw new Error('no'); };\n"},
       "computed data \"boom.js\": "},
      {{"data/nav.js", "export default () => 1;\n"},
       "data: namespace \"nav\" claimed by both \"nav.js\" and \"nav.yaml\""},
      {{"data/bad-name.js", "export default () => 1;\n"},
       "data file \"bad-name.js\": invalid namespace segment"},
  };
  for (const auto& [file, want] : cases) {
    SCOPED_TRACE(want);
    SiteOnDisk s(std::vector<std::pair<std::string, std::string>>{file});
    std::ostringstream log;
    base::Error err = s.build.LoadContext(&log);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.message(), ::testing::StartsWith(want));
  }
}

TEST(RenderContext, FreshBuildAndQmMapsAroundSharedSiteData) {
  SiteOnDisk s(std::vector<std::pair<std::string, std::string>>{
      {"content/legacy/index.html", "<p>as it is</p>\n"}});
  // The QM_ prefix is removed and the rest is split at underscores, so the value appears as
  // env.OWNER.NAME.
  setenv("QM_OWNER_NAME", "Ada", 1);
  std::ostringstream log;
  ASSERT_FALSE(s.build.LoadContext(&log)) << log.str();
  // Removing the variable before any context is made shows that the environment is read during
  // LoadContext and not at each render.
  unsetenv("QM_OWNER_NAME");
  ASSERT_EQ(s.build.pages->items.size(), 2u);
  const PagePtr& home = s.build.pages->items[0];
  const PagePtr& legacy = s.build.pages->items[1];

  // Two contexts for the same page, so that the checks below can tell which maps are new for each
  // call and which are shared.
  TemplateData a = s.build.RenderContext(home.get());
  TemplateData b = s.build.RenderContext(home.get());
  EXPECT_EQ(Text(a.Get("qm.version")), "v0.38.0");
  EXPECT_EQ(Text(a.Get("qm.release_date")), "2026-07-30T13:00:00-07:00");
  EXPECT_EQ(Text(a.Get("build.id")), "unit");
  // The date depends on when the test runs, so just its format is checked.
  EXPECT_TRUE(base::ParseRfc3339(Text(a.Get("build.date"))).ok()) << Text(a.Get("build.date"));
  EXPECT_EQ(Text(a.Get("env.OWNER.NAME")), "Ada");
  EXPECT_EQ(Text(a.Get("page.title")), "Home");
  // Home has index 1 here but is items[0] in build.pages, so an index from one list must not be
  // used in the other.
  EXPECT_EQ(Text(a.Get("site.pages.1.title")), "Home");
  EXPECT_EQ(Text(a.Get("data.nav.main")), "[home about blog]");
  // The page is added to the context of one render and does not appear in the common one.
  EXPECT_FALSE(s.build.Context().Find("page"));
  // SameMap asks whether two handles refer to one map, not whether their contents are equal. The
  // top level, build and qm are new for each render, so a change to them stays within it.
  EXPECT_FALSE(a.SameMap(b));
  EXPECT_FALSE(a.Get("build").AsMap().SameMap(b.Get("build").AsMap()));
  EXPECT_FALSE(a.Get("qm").AsMap().SameMap(b.Get("qm").AsMap()));
  // site and data are shared between renders and not copied, so a change made through one context
  // would show up in the others.
  EXPECT_TRUE(a.Get("site").AsMap().SameMap(b.Get("site").AsMap()));
  EXPECT_TRUE(a.Get("data").AsMap().SameMap(b.Get("data").AsMap()));

  // A static page is its file; others go through their layout.
  auto bytes = RenderPage(s.build, *s.website, *legacy, log);
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  EXPECT_EQ(*bytes, "<p>as it is</p>\n");
  auto html = RenderPage(s.build, *s.website, *home, log);
  ASSERT_TRUE(html.ok()) << html.error().message();
  // The layout is parsed and written out again as HTML, which is why the bare qm-apply attribute
  // comes back with an empty value.
  EXPECT_THAT(*html, HasSubstr("<h1 qm-apply=\"\">Home</h1>"));

  // Works on a copy, so the build's own page keeps its slug. The bad slug is reported even though
  // this page would otherwise be returned straight from its file.
  Page invalid = *legacy;
  invalid.slug = "a/b";
  EXPECT_EQ(RenderPage(s.build, *s.website, invalid, log).error().message(),
            "page.slug cannot contain a slash (a/b)");
}

}  // namespace
}  // namespace quolm::site
