// The sitemap, robots.txt and search index of real builds: what they list and leave out, their
// validity against the sitemaps.org schemas, a site's own files at their paths, pages that are
// not UTF-8, the documented example, and outputs that stay byte for byte the same without them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "data/json.h"
#include "support/e2e.h"
#include "support/process.h"

namespace quolm {
namespace {

namespace fs = std::filesystem;
using testing::Contains;
using testing::CopyFixture;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::ReadFileOrDie;
using testing::ReadTree;
using testing::RunProcess;
using testing::RunQuolmctl;
using testing::TempDir;
using testing::WriteFile;

// Ends in a slash because SchemaErrors appends a bare schema file name to it.
const std::string kSchemas = std::string(QUOLM_TEST_FIXTURES) + "/sitemaps/";
// Read from the source tree at run time, so editing the examples on that page changes what
// TheDocumentedExampleBuildsAsShown writes and checks.
const std::string kDocsPage =
    std::string(QUOLM_SOURCE_DIR) + "/docs/site/content/configuration/index.md";

// Passes no `-c`, so the run depends on `root` being its working directory. The exit code is left
// to the caller, because some tests expect the build to fail; the output is read from
// `<root>/builds/<id>`.
ProcessResult Build(const std::string& root, const std::string& id) {
  ProcessOptions o;
  o.cwd = root;
  return RunQuolmctl({"build", "--id", id}, o);
}

// The blog fixture with `keys` added to its config block (the last block of its settings).
std::string BlogSite(const TempDir& tmp, const std::string& keys) {
  std::string root = CopyFixture("sites/blog", tmp.Join("site"));
  // The keys are appended as raw text, so each must carry the block's two-space indent and its own
  // newline; without the indent, "sitemap: true" would become a top-level key.
  WriteFile(root + "/site.yaml", ReadFileOrDie(root + "/site.yaml") + keys);
  return root;
}

// Returns an empty string for a valid file and xmllint's output otherwise, so comparing the result
// with "" prints the reasons when validation fails.
std::string SchemaErrors(const std::string& file, const std::string& schema) {
  auto r = RunProcess("/usr/bin/xmllint", {"--noout", "--schema", kSchemas + schema, file});
  return r.exit_code == 0 ? "" : r.out + r.err;
}

// A decoding failure is recorded but does not stop the test; the caller then gets a default value,
// which is why IndexEntries checks for a map before using it.
data::Value Json(const std::string& text) {
  auto v = data::DecodeJSON(text);
  EXPECT_TRUE(v.ok()) << v.error().message() << "\n" << text;
  return v.ok() ? *v : data::Value();
}

// The index's entries by path.
std::map<std::string, data::TemplateData> IndexEntries(const std::string& json) {
  // A wrong top-level shape gives an empty map, so callers see missing paths. The entries
  // themselves are not checked: each must be a map with a string "path". If two entries share a
  // path, the later one wins.
  std::map<std::string, data::TemplateData> out;
  data::Value index = Json(json);
  if (!index.IsMap()) return out;
  const data::Value* pages = index.AsMap().Find("pages");
  if (pages == nullptr || !pages->IsList()) return out;
  for (const data::Value& p : *pages->AsList().items) {
    out[p.AsMap().Find("path")->AsString()] = p.AsMap();
  }
  return out;
}

std::string Text(const data::TemplateData& entry, const std::string& key) {
  auto encoded = data::EncodeJSON(*entry.Find(key));
  return encoded.ok() ? *encoded : "";
}

TEST(SitemapSearch, SitemapListsThePublicPagesAndValidates) {
  TempDir tmp;
  std::string root = BlogSite(tmp, "  sitemap: true\n");
  auto r = Build(root, "b");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  const std::string out = root + "/builds/b/";
  // Comparing the whole file also pins the order of the URLs and the form of the dates: the second
  // post's time is written with its +02:00 offset, not converted to UTC.
  EXPECT_EQ(ReadFileOrDie(out + "sitemap.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
            "  <url><loc>https://example.com/</loc><lastmod>2025-01-01T00:00:00Z</lastmod></url>\n"
            "  <url><loc>https://example.com/about/</loc>"
            "<lastmod>2025-01-01T00:00:00Z</lastmod></url>\n"
            "  <url><loc>https://example.com/blog/</loc>"
            "<lastmod>2025-01-01T00:00:00Z</lastmod></url>\n"
            "  <url><loc>https://example.com/blog/first-post/</loc>"
            "<lastmod>2025-03-02T10:00:00Z</lastmod></url>\n"
            "  <url><loc>https://example.com/blog/second-post/</loc>"
            "<lastmod>2025-04-03T09:00:00+02:00</lastmod></url>\n"
            "  <url><loc>https://example.com/blog/third-post.html</loc>"
            "<lastmod>2025-05-01T08:00:00Z</lastmod></url>\n"
            "  <url><loc>https://example.com/legacy/</loc>"
            "<lastmod>2025-01-01T00:00:00Z</lastmod></url>\n"
            "  <url><loc>https://example.com/tags/code</loc>"
            "<lastmod>2025-01-01T00:00:00Z</lastmod></url>\n"
            "  <url><loc>https://example.com/tags/news</loc>"
            "<lastmod>2025-01-01T00:00:00Z</lastmod></url>\n"
            "  <url><loc>https://example.com/tags/travel</loc>"
            "<lastmod>2025-01-01T00:00:00Z</lastmod></url>\n"
            "</urlset>\n");
  EXPECT_EQ(SchemaErrors(out + "sitemap.xml", "sitemap.xsd"), "");
  EXPECT_EQ(ReadFileOrDie(out + "robots.txt"),
            "User-agent: *\nDisallow:\n\nSitemap: https://example.com/sitemap.xml\n");
  // Only the sitemap was switched on, and one key must not bring in the other's output.
  EXPECT_FALSE(fs::exists(out + "search_index.json"));
}

// The two kinds of clash end differently: a site's own robots.txt replaces the generated one and
// the build succeeds, while a file at a sitemap or index path fails the build.
TEST(SitemapSearch, TheSitesOwnFilesAreKept) {
  {
    SCOPED_TRACE("its own robots.txt is copied, not replaced");
    TempDir tmp;
    std::string root = BlogSite(tmp, "  sitemap: true\n");
    WriteFile(root + "/static/robots.txt", "User-agent: *\nDisallow: /private/\n");
    auto r = Build(root, "b");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(ReadFileOrDie(root + "/builds/b/robots.txt"), "User-agent: *\nDisallow: /private/\n");
    EXPECT_TRUE(fs::exists(root + "/builds/b/sitemap.xml"));
  }
  struct Case {
    std::string keys;
    std::string file;
    std::string message;
  };
  // The second case shows that numbered names are reserved too: this fixture's sitemap fits in
  // sitemap.xml alone, yet a page file named sitemap-2.xml is still refused.
  const std::vector<Case> cases = {
      {"  sitemap: true\n", "static/sitemap.xml",
       "sitemap: the site has a file of its own at \"sitemap.xml\" (\"static/sitemap.xml\"); "
       "remove it or turn off config.sitemap"},
      {"  sitemap: true\n", "content/sitemap-2.xml",
       "sitemap: the site has a file of its own at \"sitemap-2.xml\" "
       "(\"content/sitemap-2.xml\"); remove it or turn off config.sitemap"},
      {"  search_index: true\n", "static/search_index.json",
       "search index: the site has a file of its own at \"search_index.json\" "
       "(\"static/search_index.json\"); remove it or turn off config.search_index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir tmp;
    std::string root = BlogSite(tmp, c.keys);
    WriteFile(root + "/" + c.file, "mine\n");
    auto r = Build(root, "b");
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(Contains(r.out, c.message)) << r.out;
    // Files under static/ and content/ both land at the build's root, so "content/sitemap-2.xml"
    // is looked up as "sitemap-2.xml".
    const std::string name = fs::path(c.file).filename();
    // The failed build leaves its output directory behind, and the site's file in it must not have
    // been overwritten.
    EXPECT_EQ(ReadFileOrDie(root + "/builds/b/" + name), "mine\n");
  }
}

TEST(SitemapSearch, SitemapNeedsAnAbsoluteBaseUrl) {
  TempDir tmp;
  std::string root = BlogSite(tmp, "  sitemap: true\n");
  std::string settings = ReadFileOrDie(root + "/site.yaml");
  settings.replace(settings.find("https://example.com/"), 20, "/");
  WriteFile(root + "/site.yaml", settings);
  auto r = Build(root, "b");
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_TRUE(Contains(r.out,
                       "site.base_url must be an absolute URL such as https://example.com/ for "
                       "the sitemap, not \"/\""))
      << r.out;
}

TEST(SitemapSearch, SearchIndexHoldsThePagesTextWithoutMarkup) {
  TempDir tmp;
  std::string root = BlogSite(tmp, "  search_index: true\n");
  WriteFile(root + "/content/code/index.md",
            "---\ntitle: Code\n---\n# Loops\n\nA loop in *Go*:\n\n```go\nfor i := 0; i < 3; "
            "i++ {\n\tfmt.Println(i)\n}\n```\n\n## After &amp; beyond\n\nDone.\n");
  // Two kinds of invalid UTF-8: \xE9 is a lone Latin-1 byte, and \xE2\x82 is a three-byte sequence
  // missing its last byte.
  WriteFile(root + "/content/broken/index.md",
            "---\ntitle: Broken\n---\nLatin-1 caf\xE9 and a cut \xE2\x82.\n");
  auto r = Build(root, "b");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Contains(r.out,
                       "warning: content/broken/index.md: invalid UTF-8 replaced with U+FFFD in "
                       "the search index\n"))
      << r.out;
  const std::string json = ReadFileOrDie(root + "/builds/b/search_index.json");
  // The start and end are checked on the raw text, since decoding would hide the final newline.
  EXPECT_TRUE(json.starts_with("{\"pages\":[{")) << json;
  EXPECT_TRUE(json.ends_with("],\"version\":1}\n")) << json;
  auto entries = IndexEntries(json);
  std::vector<std::string> paths;
  for (const auto& [path, entry] : entries) paths.push_back(path);
  // The map sorts the paths, so this checks which pages are listed, not their order in the file.
  // The tag pages that the sitemap lists for this fixture are absent here.
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/about/", "/blog/", "/blog/first-post/",
                                             "/blog/second-post/", "/blog/third-post.html",
                                             "/broken/", "/code/", "/legacy/"}));
  // Stops here if the page is missing: operator[] would insert an empty entry, and Text would then
  // dereference a null pointer.
  ASSERT_TRUE(entries.count("/code/"));
  EXPECT_EQ(Text(entries["/code/"], "headings"), "[\"Loops\",\"After \\u0026 beyond\"]");
  // Headings and code are part of the text, and each run of spaces, tabs and newlines becomes one
  // space, so the three-line Go block reads as a single line.
  EXPECT_EQ(Text(entries["/code/"], "text"),
            "\"Loops A loop in Go: for i := 0; i \\u003c 3; i++ { fmt.Println(i) } After "
            "\\u0026 beyond Done.\"");
  ASSERT_TRUE(entries.count("/broken/"));
  // One U+FFFD (EF BF BD) stands for each invalid byte: one for \xE9 and two for \xE2\x82.
  EXPECT_EQ(Text(entries["/broken/"], "text"),
            "\"Latin-1 caf\xEF\xBF\xBD and a cut \xEF\xBF\xBD\xEF\xBF\xBD.\"");
  ASSERT_TRUE(entries.count("/legacy/"));
  EXPECT_EQ(Text(entries["/legacy/"], "text"),
            "\"This page is copied into every build as it is. Back home.\"");
  EXPECT_EQ(Text(entries["/legacy/"], "title"), "\"Legacy page\"");
}

TEST(SitemapSearch, OutputsStayTheSameUnlessSwitchedOn) {
  struct Site {
    std::string name;
    std::string root;
    // Must match the indent of the config block that ends each site's settings, or the appended
    // keys would not belong to that block.
    std::string config_indent;
  };
  TempDir tmp;
  ProcessOptions o;
  o.cwd = tmp.path();
  auto made = RunQuolmctl(
      {"cms", "new", "website", "starter", "--baseurl", "https://example.com/", "--title", "T"}, o);
  ASSERT_EQ(made.exit_code, 0) << made.out;
  const std::vector<Site> sites = {
      {"starter", tmp.Join("starter"), "    "},
      {"blog fixture", CopyFixture("sites/blog", tmp.Join("blog")), "  "},
  };
  for (const Site& site : sites) {
    SCOPED_TRACE(site.name);
    const std::string settings = ReadFileOrDie(site.root + "/site.yaml");
    // Starts from the original settings on every call, so keys from an earlier build do not pile
    // up; a separate id keeps each build's output apart.
    auto build_with = [&](const std::string& keys, const std::string& id) {
      WriteFile(site.root + "/site.yaml", settings + keys);
      auto r = Build(site.root, id);
      EXPECT_EQ(r.exit_code, 0) << r.out;
      return ReadTree(site.root + "/builds/" + id);
    };
    const auto plain = build_with("", "plain");
    const auto off = build_with(
        site.config_indent + "sitemap: false\n" + site.config_indent + "search_index: false\n",
        "off");
    const auto on = build_with(
        site.config_indent + "sitemap: true\n" + site.config_indent + "search_index: true\n", "on");
    // Two empty trees would compare equal, so the plain build must have produced something first.
    ASSERT_FALSE(plain.empty());
    EXPECT_TRUE(plain == off);
    auto added = on;
    for (const char* name : {"sitemap.xml", "robots.txt", "search_index.json"}) {
      // erase returns 1 only if the file was there, so this both proves that the file was added
      // and removes it before the comparison with the plain build.
      EXPECT_EQ(added.erase(name), 1u) << name;
    }
    EXPECT_TRUE(plain == added);
    // The comparison above only says that the trees differ; this names each plain file that is
    // missing or changed.
    for (const auto& [path, bytes] : plain) {
      auto it = on.find(path);
      if (it == on.end() || it->second != bytes) ADD_FAILURE() << path << " differs";
    }
  }
}

// A fenced block of the configuration page: its role (the second word of the info string)
// and text.
std::vector<std::pair<std::string, std::string>> Fences(const std::string& markdown) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(markdown);
  std::string line;
  bool open = false;
  while (std::getline(in, line)) {
    if (!open && line.starts_with("```")) {
      // An info string "yaml file:a.yaml" gives the role "file:a.yaml"; a block with no second
      // word gets an empty role, which the caller ignores.
      std::istringstream info(line.substr(3));
      std::string language, role;
      info >> language >> role;
      out.emplace_back(role, "");
      open = true;
    } else if (open && line == "```") {
      open = false;
    } else if (open) {
      out.back().second += line + "\n";
    }
  }
  return out;
}

TEST(SitemapSearch, TheDocumentedExampleBuildsAsShown) {
  TempDir tmp;
  ProcessOptions o;
  o.cwd = tmp.path();
  auto made = RunQuolmctl({"cms", "new", "website", "mysite", "--baseurl", "https://example.com/",
                           "--title", "My Site"},
                          o);
  ASSERT_EQ(made.exit_code, 0) << made.out;
  const std::string root = tmp.Join("mysite");
  WriteFile(root + "/site.yaml",
            ReadFileOrDie(root + "/site.yaml") + "    sitemap: true\n    search_index: true\n");
  int built = 0, entries = 0;
  std::vector<std::pair<std::string, std::string>> checks;
  for (const auto& [role, text] : Fences(ReadFileOrDie(kDocsPage))) {
    // Files are written while the page is read, but checks are collected for later, because the
    // build must run after the last file is in place. The prefix "file:" is 5 characters long,
    // "built:" and "entry:" are 6.
    if (role.starts_with("file:")) WriteFile(root + "/" + role.substr(5), text);
    if (role.starts_with("built:") || role.starts_with("entry:")) checks.emplace_back(role, text);
  }
  auto r = Build(root, "b");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  for (const auto& [role, text] : checks) {
    SCOPED_TRACE(role);
    if (role.starts_with("built:")) {
      ++built;
      EXPECT_EQ(ReadFileOrDie(root + "/builds/b/" + role.substr(6)), text);
      continue;
    }
    ++entries;
    data::TemplateData shown = Json(text).AsMap();
    const std::string path = shown.Find("path")->AsString();
    auto index = IndexEntries(ReadFileOrDie(root + "/builds/b/" + role.substr(6)));
    ASSERT_TRUE(index.count(path)) << path;
    // Both sides are re-encoded, so the page may lay out the entry's JSON freely, whereas a
    // "built:" block must match its file byte for byte.
    EXPECT_EQ(*data::EncodeJSON(data::Value(index[path])), *data::EncodeJSON(data::Value(shown)));
  }
  // Blocks with an unknown role are skipped silently, so without these counts a renamed role in
  // the page would leave nothing checked and the test would still pass.
  EXPECT_EQ(built, 2);
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace quolm
