/*
 * Follows a page through its life: path derivation, parsing of front matter, loading from disk,
 * resolving of template data, validation, and writing back in its stored forms. Further tests
 * cover lists of pages, meaning their order, columns, lookup, loading with a cache, and the tag
 * pages added to a build. Loading fills the fields and then the template data, which is what
 * templates and the stored forms read, so many checks look at that map and not at the fields.
 * Tests that need files work in a temporary directory; the others use made-up paths below /site.
 */
#include "site/page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/path.h"
#include "data/yaml.h"
#include "site/build.h"
#include "site/tag_pages.h"
#include "site/website.h"
#include "support/process.h"

namespace quolm::site {
namespace {

using data::TemplateData;
using data::Value;
using quolm::testing::ReadFileOrDie;
using quolm::testing::TempDir;
using ::testing::HasSubstr;

// The creation time is what a page falls back to when its file has none, and the byline is what
// generated tag feeds carry.
Website MakeWebsite(const std::string& root) {
  Website w;
  w.uri = base::Url{.path = root + "/site.yaml"};
  w.base_url = "https://example.com/";
  w.title = "Example";
  w.description = "An example";
  w.created_at = "2025-01-01T00:00:00Z";
  w.byline = Byline{.name = "Site Author"};
  return w;
}

// A failed parse is reported without ending the test, and an empty map stands in for the result.
TemplateData Yaml(std::string_view text) {
  auto m = data::UnmarshalYAML(text);
  EXPECT_TRUE(m.ok()) << m.error().message();
  return m.ok() ? *m : TemplateData::New();
}

// Maps print with sorted keys, as in "map[list:[a] nested:map[x:1]]", so nested values can be
// compared as one string.
std::string Text(const Value& v) { return data::ToText(v); }

TEST(PagePath, FromTheDirectoryBelowTheContentDirectory) {
  const Website site = MakeWebsite("/site");
  struct Case {
    const char* file;
    bool ugly;
    const char* want;
  };
  // The file name plays no part unless `ugly` is set, where the last directory becomes the name:
  // blog/post/index.md gives "/blog/post.html". The root stays "/" either way. "/site/contents"
  // shares a prefix with the content directory but is not inside it, so the result is empty, as
  // for other outside files.
  const Case cases[] = {
      {"/site/content/index.md", false, "/"},
      {"/site/content/index.md", true, "/"},
      {"/site/content/page.json", false, "/"},
      {"/site/content/about/index.md", false, "/about/"},
      {"/site/content/Blog/Post/index.yaml", false, "/Blog/Post/"},
      {"/site/content/blog/post/index.md", true, "/blog/post.html"},
      {"/site/content/../content/about/index.md", false, "/about/"},
      {"/site/other/index.md", false, ""},
      {"/site/contents/index.md", false, ""},
      {"/elsewhere/index.md", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PagePath(site, base::Url{.path = c.file}, c.ugly), c.want) << c.file;
  }
  // The content directory may have several segments, and all of them are removed from the public
  // path.
  Website pages_dir = MakeWebsite("/site");
  pages_dir.config.content_dir = "pages/en";
  EXPECT_EQ(PagePath(pages_dir, base::Url{.path = "/site/pages/en/a/b/index.md"}), "/a/b/");
}

TEST(PageOutputPath, LowerCasedBelowTheBuildDirectory) {
  const Website site = MakeWebsite("/site");
  // Just a path ending in ".html", in any case, is taken as a file name; "v1.2" is a directory
  // despite its dot. Lower-casing covers non-ASCII letters, backslashes become slashes, and one
  // leading slash is removed, so "//x/" keeps its second.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/about/", "about/index.html"},
      {"/Blog/Post/", "blog/post/index.html"},
      {"/blog/post.html", "blog/post.html"},
      {"/Blog/Post.HTML", "blog/post.html"},
      {"/tags/go", "tags/go/index.html"},
      {"/tags/v1.2", "tags/v1.2/index.html"},
      {"/Tags/Été", "tags/été/index.html"},
      {"\\win\\dir\\", "win/dir/index.html"},
      {"//x/", "/x/index.html"},
  };
  for (const auto& [path, want] : cases) {
    Page p;
    // This uri points somewhere else on purpose: the expected outputs show that a page's own path
    // wins over its file's location.
    p.uri.path = "/site/content/elsewhere/index.md";
    p.path = path;
    // With an empty path the uri is used, so it has to name the root page to give "index.html".
    if (p.path.empty()) p.uri.path = "/site/content/index.md";
    EXPECT_EQ(PageOutputPath(p, site), want) << path;
  }
  // A page without a path gets its output location from its file, lower-cased like the others.
  Page from_uri;
  from_uri.uri.path = "/site/content/News/index.md";
  EXPECT_EQ(PageOutputPath(from_uri, site), "news/index.html");
}

TEST(PageParse, ValuesOfTheWrongKindLeaveTheirFieldEmpty) {
  struct Case {
    const char* front_matter;
    std::function<void(const Page&)> check;
  };
  // Numbers and booleans turn into text for title, description and tags, but lists and maps do
  // not. One bad item empties the whole tag list. Booleans are not guessed: "yes" and 1 leave
  // their flags false. Inside a byline, a wrong href empties that field alone and the name
  // survives.
  const Case cases[] = {
      {"title: [a, b]\nslug: {x: 1}\n",
       [](const Page& p) {
         EXPECT_EQ(p.title, "");
         EXPECT_EQ(p.slug, "");
       }},
      {"title: 42\ndescription: true\n",
       [](const Page& p) {
         EXPECT_EQ(p.title, "42");
         EXPECT_EQ(p.description, "true");
       }},
      {"tags: news\n", [](const Page& p) { EXPECT_TRUE(p.tags.empty()); }},
      {"tags: [a, {b: c}]\n", [](const Page& p) { EXPECT_TRUE(p.tags.empty()); }},
      {"tags: [Go, 2025]\n",
       [](const Page& p) {
         EXPECT_EQ(p.tags, (std::vector<std::string>{"Go", "2025"}));
       }},
      {"draft: \"yes\"\nunlisted: 1\nugly_url: true\n",
       [](const Page& p) {
         EXPECT_FALSE(p.draft);
         EXPECT_FALSE(p.unlisted);
         EXPECT_TRUE(p.ugly_url);
       }},
      {"byline: Ada\ncontributors: Bob\nattachments: {href: x}\n",
       [](const Page& p) {
         EXPECT_FALSE(p.byline.has_value());
         EXPECT_TRUE(p.contributors.empty());
         EXPECT_TRUE(p.attachments.empty());
       }},
      {"feed: true\n", [](const Page& p) { EXPECT_EQ(p.feed, nullptr); }},
      {"byline: {name: Ada, email: ada@example.com, href: [x]}\n"
       "contributors: [{name: Bob}, {name: Cy}]\n",
       [](const Page& p) {
         ASSERT_TRUE(p.byline.has_value());
         EXPECT_EQ(p.byline->name, "Ada");
         EXPECT_EQ(p.byline->email, "ada@example.com");
         EXPECT_EQ(p.byline->href, "");
         ASSERT_EQ(p.contributors.size(), 2u);
         EXPECT_EQ(p.contributors[1].name, "Cy");
       }},
      {"feed: {title: Posts, tags: [go], paths: [\"^/blog/\"]}\nredirect: /new/\n",
       [](const Page& p) {
         ASSERT_NE(p.feed, nullptr);
         EXPECT_EQ(p.feed->title, "Posts");
         EXPECT_EQ(p.feed->tags, std::vector<std::string>{"go"});
         EXPECT_EQ(p.redirect, "/new/");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.front_matter);
    // A new page per case, so an empty field means that Parse left it empty and not that an
    // earlier case did.
    Page p;
    p.Parse(Yaml(c.front_matter));
    c.check(p);
  }
}

class PageFiles : public ::testing::Test {
 protected:
  TempDir dir_;
  // Uses `dir_` in its initialiser, so it must be declared after it.
  Website site_ = MakeWebsite(dir_.path());

  // Writes the file and loads it through a page that knows nothing but its uri. It also checks
  // that the log begins with the loading line, whose path is relative to the website's directory.
  PagePtr Load(const std::string& rel, const std::string& text) {
    dir_.Write("content/" + rel, text);
    auto p = std::make_shared<Page>();
    p->uri.path = dir_.Join("content/" + rel);
    std::ostringstream log;
    base::Error err = LoadPage(site_, *p, true, log);
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(log.str().rfind("page \"content/" + rel + "\" loading\n", 0), 0u) << log.str();
    return p;
  }
};

TEST_F(PageFiles, LoadTakesTheWebsiteTimeUnlessTheFileHasOne) {
  // The file sets just a title, so the website's creation time, the "default" layout and the path
  // "/a/" are all filled in by loading. The body is rendered from Markdown into the template data.
  PagePtr plain = Load("a/index.md", "---\ntitle: A\n---\nBody of *a*.\n");
  EXPECT_EQ(plain->created_at, "2025-01-01T00:00:00Z");
  EXPECT_EQ(plain->layout, "default");
  EXPECT_EQ(plain->path, "/a/");
  EXPECT_TRUE(plain->loaded);
  EXPECT_THAT(plain->template_data.Get("content").AsString(), HasSubstr("<em>a</em>"));

  PagePtr own =
      Load("b/index.yaml", "title: B\ncreated_at: \"2024-02-02T00:00:00Z\"\nlayout: post\n");
  EXPECT_EQ(own->created_at, "2024-02-02T00:00:00Z");
  EXPECT_EQ(own->layout, "post");

  // A key left without a value is no value: the page keeps the website's time and renders.
  PagePtr blank = Load("c/index.md", "---\ntitle: C\ncreated_at:\nlayout:\n---\nC\n");
  EXPECT_EQ(blank->created_at, "2025-01-01T00:00:00Z");
  EXPECT_EQ(blank->layout, "default");
  EXPECT_FALSE(blank->Validate());

  // A loaded page is not read again.
  dir_.Write("content/a/index.md", "---\ntitle: Changed\n---\n");
  // The file on disk has changed, but a loaded page returns early: the title stays "A" and not
  // even the loading line is logged.
  std::ostringstream log;
  EXPECT_FALSE(LoadPage(site_, *plain, true, log));
  EXPECT_EQ(plain->title, "A");
  EXPECT_EQ(log.str(), "");
}

TEST_F(PageFiles, AssetsAreTheOtherFilesOfThePageDirectory) {
  // Three kinds of neighbours are left out of the assets: the page's own file, another page file
  // such as page.md, and files in subdirectories.
  dir_.Write("content/post/cover.png", "png");
  dir_.Write("content/post/notes.txt", "txt");
  dir_.Write("content/post/page.md", "---\ntitle: twin\n---\n");
  dir_.Write("content/post/nested/deep.png", "png");
  PagePtr p = Load("post/index.md", "---\ntitle: Post\n---\n");
  // Assets are stored relative to the content directory, while AssetNames gives them relative to
  // the page.
  EXPECT_EQ(p->assets, (std::vector<std::string>{"post/cover.png", "post/notes.txt"}));
  EXPECT_EQ(p->AssetNames(), (std::vector<std::string>{"cover.png", "notes.txt"}));
}

TEST(PageTemplateData, FieldsAndComputedKeys) {
  Website site = MakeWebsite("/site");
  Page p;
  p.uri.path = "/site/content/blog/post/index.md";
  p.path = "/blog/post/";
  // One key for each outcome: "custom" has no field and is kept, "title" is overwritten by the
  // field, and "slug" is removed because the field is empty.
  p.template_data = Yaml("slug: \"\"\ncustom: kept\ntitle: from file\n");
  p.created_at = "2025-03-01T00:00:00Z";
  p.layout = "post";
  p.title = "Post";
  p.byline = Byline{.name = "Ada"};
  p.tags = {"go"};
  p.ugly_url = false;
  p.redirect = "/new/";
  p.assets = {"blog/post/cover.png"};
  p.ResolveTemplateData(&site);

  // A reference, not a copy, so the checks after the second resolve below see the updated map.
  const TemplateData& m = p.template_data;
  EXPECT_FALSE(m.Find("slug"));
  EXPECT_EQ(m.Get("custom").AsString(), "kept");
  EXPECT_EQ(m.Get("title").AsString(), "Post");
  EXPECT_EQ(m.Get("layout").AsString(), "post");
  EXPECT_EQ(Text(m.Get("byline")), "map[email: favicon: href: name:Ada username:]");
  EXPECT_EQ(Text(m.Get("tags")), "[go]");
  // False flags and empty texts have their keys left out, so a template can test for presence.
  EXPECT_FALSE(m.Find("draft"));
  EXPECT_FALSE(m.Find("ugly_url"));
  EXPECT_FALSE(m.Find("updated_at"));
  EXPECT_FALSE(m.Find("description"));
  EXPECT_EQ(m.Get("path").AsString(), "/blog/post/");
  EXPECT_EQ(m.Get("canonical_url").AsString(), "https://example.com/blog/post/");
  // The number is the website's refresh interval in front of the redirect target: 0 unless
  // configured, 7 after the change below.
  EXPECT_EQ(m.Get("refresh").AsString(), "0; url=/new/");
  EXPECT_EQ(Text(m.Get("assets")), "[cover.png]");
  EXPECT_FALSE(m.Find("feed"));

  // Resolving runs again over its own earlier output. Keys that were absent must now appear, and
  // the assets must be rebuilt, not appended to, so cover.png is listed once.
  site.config.refresh_interval = 7;
  p.slug = "short";
  p.feed = std::make_shared<QuolmFeed>();
  p.feed->title = "Posts";
  p.ResolveTemplateData(&site);
  EXPECT_EQ(m.Get("slug").AsString(), "short");
  EXPECT_EQ(m.Get("refresh").AsString(), "7; url=/new/");
  // A page with a feed lists atom.xml as an asset, after its real files, although no such file is
  // in the page directory.
  EXPECT_EQ(Text(m.Get("assets")), "[cover.png atom.xml]");
  EXPECT_EQ(m.Get("feed.title").AsString(), "Posts");

  // Without a website there is no canonical URL and no refresh value.
  Page bare;
  bare.path = "/x/";
  bare.redirect = "/y/";
  bare.ResolveTemplateData(nullptr);
  EXPECT_FALSE(bare.template_data.Find("canonical_url"));
  EXPECT_FALSE(bare.template_data.Find("refresh"));
  EXPECT_EQ(Text(bare.template_data.Get("assets")), "[]");
  EXPECT_EQ(bare.CanonicalURL(nullptr).error().message(),
            "page canonical URL requires page for page.path and website for website.URL()");
  // The website is given here, so the error comes from the empty path.
  Page no_path;
  EXPECT_FALSE(no_path.CanonicalURL(&site).ok());
}

TEST(PageTemplateData, CanonicalUrlJoinsThePathBelowTheBaseUrlsPath) {
  Website site = MakeWebsite("/site");
  // The path is appended to the base URL's path, not resolved against it: "/post/" on ".../blog/"
  // gives ".../blog/post/", where ordinary URL resolution would drop "/blog". The page's trailing
  // slash is kept, or its absence.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"https://example.com/", "/", "https://example.com/"},
      // A website hosted below a path keeps it.
      {"https://example.com/blog/", "/post/", "https://example.com/blog/post/"},
      {"https://example.com/sub", "/", "https://example.com/sub/"},
      {"https://example.com", "/a.html", "https://example.com/a.html"},
      {"http://localhost:8080/", "/tags/go", "http://localhost:8080/tags/go"},
  };
  for (const auto& [base, path, want] : cases) {
    site.base_url = base;
    Page p;
    p.path = path;
    auto url = p.CanonicalURL(&site);
    ASSERT_TRUE(url.ok()) << url.error().message();
    EXPECT_EQ(url->String(), want);
  }
}

TEST(PageValidate, MessagesInOrder) {
  struct Case {
    const char* want;
    std::function<void(Page&)> change;
  };
  // Apart from the first and last, each case breaks two rules at once, the expected one and the
  // next in line. The message therefore proves the order of the checks: uri, created_at, layout,
  // slug, byline. A byline whose name is only whitespace is invalid.
  const Case cases[] = {
      {"", [](Page&) {}},
      {"page.uri missing",
       [](Page& p) {
         p.uri = base::Url();
         p.created_at.clear();
       }},
      {"page.created_at missing (/site/content/x/index.md)",
       [](Page& p) {
         p.created_at.clear();
         p.layout.clear();
       }},
      {"page.layout missing (/site/content/x/index.md)",
       [](Page& p) {
         p.layout.clear();
         p.slug = "a/b";
       }},
      {"page.slug cannot contain a slash (a/b)",
       [](Page& p) {
         p.slug = "a/b";
         p.byline = Byline{.name = " "};
       }},
      {"page.byline invalid (/site/content/x/index.md)",
       [](Page& p) { p.byline = Byline{.name = "\t"}; }},
  };
  for (const Case& c : cases) {
    // Starts from a page that passes validation, so a message can be traced to the change made by
    // the case.
    Page p;
    p.uri.path = "/site/content/x/index.md";
    p.created_at = "2025-01-01T00:00:00Z";
    p.layout = "default";
    c.change(p);
    // A valid page gives an error object without a message, which is why the first case expects
    // "".
    EXPECT_EQ(p.Validate().message(), c.want);
  }
}

PagePtr Dated(const std::string& path, const std::string& created, const std::string& updated,
              const std::string& title = "") {
  auto p = std::make_shared<Page>();
  p->path = path;
  p->created_at = created;
  p->updated_at = updated;
  // Without a title of its own a page is titled by its path, which puts "/d/" into the title
  // ordering below.
  p->title = title.empty() ? path : title;
  return p;
}

std::vector<std::string> Paths(const Pages& pages) {
  std::vector<std::string> out;
  for (const auto& p : pages.items) out.push_back(p->path);
  return out;
}

TEST(PagesOrder, LastModifiedSortAndSortBy) {
  // The titles mix upper and lower case and the times mix offsets and an unreadable date, so that
  // comparing by text and by instant give different orders.
  PagePtr a = Dated("/a/", "2025-01-01T00:00:00Z", "", "Zeta");
  PagePtr b = Dated("/b/", "2020-01-01T00:00:00Z", "2025-06-01T10:00:00+02:00", "alpha");
  PagePtr c = Dated("/c/", "2025-06-01T09:00:00Z", "", "Beta");
  PagePtr d = Dated("/d/", "yesterday", "");
  // An unreadable creation time counts as the Unix epoch, as does the newest time of an empty
  // list.
  EXPECT_EQ(base::FormatRfc3339(d->LastModified()), "1970-01-01T00:00:00Z");
  EXPECT_EQ(base::FormatRfc3339(b->LastModified()), "2025-06-01T10:00:00+02:00");
  EXPECT_EQ(base::FormatRfc3339(Pages().LastModified()), "1970-01-01T00:00:00Z");

  // Compared as instants: 10:00+02:00 is earlier than 09:00Z.
  Pages pages{{a, b, c, d}};
  // Newest first. /b/ at 10:00+02:00 is 08:00 UTC, so it comes after /c/ at 09:00 UTC, and /d/
  // with its unreadable date comes last.
  pages.Sort();
  EXPECT_EQ(Paths(pages), (std::vector<std::string>{"/c/", "/b/", "/a/", "/d/"}));
  EXPECT_EQ(base::FormatRfc3339(pages.LastModified()), "2025-06-01T09:00:00Z");

  // SortBy compares raw text. By title that gives "/d/", "Beta", "Zeta", "alpha", as capitals
  // precede small letters. By created_at, "yesterday" is greater than any digit, so /d/ leads when
  // descending. For the unknown "weight", "T10:00" follows "T09:00", which places /b/ after /c/,
  // the reverse of Sort.
  const std::tuple<const char*, bool, std::vector<std::string>> cases[] = {
      {"title", true, {"/d/", "/c/", "/a/", "/b/"}},
      {"Title", false, {"/b/", "/a/", "/c/", "/d/"}},
      {"path", false, {"/d/", "/c/", "/b/", "/a/"}},
      {"created_at", true, {"/b/", "/a/", "/c/", "/d/"}},
      {"CreatedAt", false, {"/d/", "/c/", "/a/", "/b/"}},
      // Unknown fields compare the last-modified time as text, not as an instant.
      {"weight", true, {"/d/", "/a/", "/c/", "/b/"}},
  };
  for (const auto& [field, ascending, want] : cases) {
    // Each case sorts a new list from the same starting order, so no case benefits from the one
    // before it.
    Pages sorted{{a, b, c, d}};
    sorted.SortBy(field, ascending);
    EXPECT_EQ(Paths(sorted), want) << field;
  }
  EXPECT_EQ(c->ComparedBy("anything"), "2025-06-01T09:00:00Z");
  // "title" and "Title" are recognised but "TITLE" is not: it falls back to the last-modified time
  // like an unknown field.
  EXPECT_EQ(c->ComparedBy("TITLE"), "2025-06-01T09:00:00Z");
}

TEST(PagesColumns, ValuesPerColumnName) {
  // The second page's creation time is unreadable, but its update time is valid and is the one
  // shown, with its -05:00 offset kept.
  Pages pages{{Dated("/a/", "2025-01-01T00:00:00Z", "", "A"),
               Dated("/b/", "bad", "2025-02-02T00:00:00-05:00", "B")}};
  using V = std::vector<std::string>;
  EXPECT_EQ(pages.ColumnValues("Path"), (V{"/a/", "/b/"}));
  EXPECT_EQ(pages.ColumnValues("path"), (V{"/a/", "/b/"}));
  EXPECT_EQ(pages.ColumnValues("title"), (V{"A", "B"}));
  EXPECT_EQ(pages.ColumnValues("LastModified"),
            (V{"2025-01-01T00:00:00Z", "2025-02-02T00:00:00-05:00"}));
  EXPECT_EQ(pages.ColumnValues("lastmod"), pages.ColumnValues("LastModified"));
  // Names outside the known spellings give an empty list, not a list of blanks. This includes
  // "PATH" and "created_at", although SortBy accepts the latter.
  EXPECT_EQ(pages.ColumnValues("PATH"), V{});
  EXPECT_EQ(pages.ColumnValues("created_at"), V{});
}

TEST(PagesLookup, PageByUriIgnoresCase) {
  auto p = std::make_shared<Page>();
  p->uri.path = "/site/content/About/index.md";
  Pages pages{{p}};
  // Case is ignored but the whole path has to match, so the relative form in the next check finds
  // nothing.
  EXPECT_EQ(pages.PageByURI(base::Url{.path = "/SITE/content/about/INDEX.md"}), p);
  EXPECT_EQ(pages.PageByURI(base::Url{.path = "content/about/index.md"}), nullptr);
}

TEST(PageClone, SharesNothingMutableWithTheOriginal) {
  auto other = std::make_shared<Page>();
  Page p;
  p.uri.path = "/site/content/a/index.md";
  p.tags = {"go"};
  p.byline = Byline{.name = "Ada"};
  // Holds a nested map and a list, so a shallow copy of the template data would let the changes
  // below reach the original.
  p.template_data = Yaml("nested: {x: 1}\nlist: [a]\n");
  p.feed = std::make_shared<QuolmFeed>();
  p.feed->tags = {"go"};
  p.feed->pages = {other};
  p.feed->byline = Byline{.name = "Feed"};

  PagePtr c = p.Clone();
  c->uri.path = "/elsewhere";
  c->tags.push_back("more");
  c->byline->name = "Bob";
  // Set and Append return an error value that is false on success.
  ASSERT_FALSE(c->template_data.Set("nested.x", Value(2)));
  ASSERT_FALSE(c->template_data.Append("list", Value("b")));
  c->feed->tags.push_back("more");
  c->feed->pages.push_back(other);
  c->feed->byline->name = "Changed";

  EXPECT_EQ(p.uri.path, "/site/content/a/index.md");
  EXPECT_EQ(p.tags, std::vector<std::string>{"go"});
  EXPECT_EQ(p.byline->name, "Ada");
  // Had the clone shared its nested data, this would print x as 2 and "b" in the list.
  EXPECT_EQ(Text(Value(p.template_data)), "map[list:[a] nested:map[x:1]]");
  EXPECT_EQ(p.feed->tags, std::vector<std::string>{"go"});
  EXPECT_EQ(p.feed->pages.size(), 1u);
  EXPECT_EQ(p.feed->byline->name, "Feed");
  EXPECT_EQ(c->feed->pages[0], other);  // the same page objects
}

// A page with fields of its own plus two free template keys, stored in the order zeta, weight.
// Rendering adds the computed keys to them.
class PageStoredForm : public ::testing::Test {
 protected:
  Website site_ = MakeWebsite("/site");
  Page page_;

  void SetUp() override {
    page_.uri.path = "/site/content/notes/index.md";
    page_.path = "/notes/";
    page_.template_data = Yaml("zeta: last\nweight: 3\n");
    page_.created_at = "2025-01-01T00:00:00Z";
    page_.layout = "default";
    page_.title = "Notes";
    page_.tags = {"a", "b"};
    page_.unlisted = true;
    page_.content = "Body line one.\n";
  }
};

TEST_F(PageStoredForm, FrontMatterKeysInTheirOrderThenTheBody) {
  auto md = page_.RenderData(site_, "md");
  ASSERT_TRUE(md.ok()) << md.error().message();
  ASSERT_EQ(md->rfind("---\n", 0), 0u) << *md;
  // The search begins after the opening fence's four characters, so it finds the closing fence and
  // the blank line that separates it from the body.
  size_t end = md->find("---\n\n", 4);
  ASSERT_NE(end, std::string::npos) << *md;
  EXPECT_EQ(md->substr(end), "---\n\nBody line one.\n");
  std::vector<std::string> keys;
  std::istringstream lines(md->substr(4, end - 4));
  // Collects the top-level keys by skipping indented lines and list items, then cutting each
  // remaining line at its colon.
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != ' ' && line[0] != '-')
      keys.push_back(line.substr(0, line.find(':')));
  }
  ASSERT_GE(keys.size(), 7u) << *md;
  // Known fields come first in a fixed order. With `draft` false and therefore absent, "unlisted"
  // follows the tags directly as the sixth key.
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 5),
            (std::vector<std::string>{"created_at", "layout", "path", "title", "tags"}));
  EXPECT_EQ(keys[5], "unlisted");
  std::vector<std::string> rest(keys.begin() + 6, keys.end());
  // The order of the remaining keys is not part of the contract tested here, so they are sorted
  // first. The exact list also shows that "content" is not among the keys: in this form the body
  // stands below the front matter.
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<std::string>{"assets", "canonical_url", "weight", "zeta"}));
}

TEST_F(PageStoredForm, YamlAndJsonHoldTheBodyAsContent) {
  auto json = page_.RenderData(site_, "json");
  ASSERT_TRUE(json.ok()) << json.error().message();
  // The raw text is checked just for its tab indentation; the values are checked on the parsed
  // object, which does not depend on key order.
  EXPECT_EQ(json->rfind("{\n\t\"", 0), 0u) << *json;
  const nlohmann::json object = nlohmann::json::parse(*json);
  EXPECT_EQ(object["content"], "Body line one.\n");
  EXPECT_EQ(object["title"], "Notes");
  EXPECT_EQ(object["zeta"], "last");
  EXPECT_EQ(object["path"], "/notes/");

  // Both spellings of the format must work. Reading the output back proves that number, list and
  // body survive a round trip, including the body's final newline.
  for (const char* format : {"yaml", "yml"}) {
    auto yaml = page_.RenderData(site_, format);
    ASSERT_TRUE(yaml.ok()) << yaml.error().message();
    TemplateData back = Yaml(*yaml);
    EXPECT_EQ(back.Get("content").AsString(), "Body line one.\n") << *yaml;
    EXPECT_EQ(back.Get("weight").AsInt(), 3);
    EXPECT_EQ(Text(back.Get("tags")), "[a b]");
  }
}

TEST(PageWrite, StoresTheFileAndReportsItsSize) {
  TempDir dir;
  Website site = MakeWebsite(dir.path());
  Page p;
  // Neither the content directory nor new/deep exists yet, so writing has to create them.
  p.uri.path = dir.Join("content/new/deep/index.md");
  p.created_at = "2025-01-01T00:00:00Z";
  p.title = "New";
  p.content = "Hello\n";
  std::ostringstream log;
  ASSERT_FALSE(WritePage(site, &p, "md", log));
  const std::string written = ReadFileOrDie(p.uri.path);
  // The size is counted from the file on disk and must equal the logged number, and the logged
  // path is relative to the website's directory.
  EXPECT_EQ(log.str(),
            "writing " + std::to_string(written.size()) + " bytes to content/new/deep/index.md\n");
  EXPECT_TRUE(written.ends_with("---\n\nHello\n")) << written;
  EXPECT_EQ(WritePage(site, nullptr, "md", log).message(), "page.render requires page");
}

TEST(GetPages, PageFilesInListingOrderWithoutTheBuildsDirectory) {
  TempDir dir;
  // Each rejected name fails differently: a foreign extension, an extra ".bak", an upper-case
  // INDEX.md, and the builds directory directly below content. A directory named builds further
  // down and one named builds-archive are both kept, as is "post-index.md", whose name merely ends
  // in index.md.
  for (const char* rel :
       {"content/index.md", "content/about/index.md", "content/notes/post-index.md",
        "content/misc/index.txt", "content/misc/index.md.bak", "content/legacy/index.html",
        "content/data/page.json", "content/data/page.yaml", "content/builds/index.md",
        "content/builds/old/page.md", "content/builds-archive/index.md",
        "content/x/builds/index.md", "content/Upper/INDEX.md"}) {
    dir.Write(rel, "---\ntitle: x\n---\n");
  }
  Website site = MakeWebsite(dir.path());
  auto pages = GetPages(site, site.ContentDirPath());
  ASSERT_TRUE(pages.ok()) << pages.error().message();
  std::vector<std::string> got;
  for (const auto& p : pages->items) {
    // Path, public path and the static mark go into one string per page. legacy/index.html is the
    // static one.
    got.push_back(site.RelativePath(p->uri.path) + " " + p->path + (p->is_static ? " static" : ""));
  }
  // The order is that of the full paths, so content/index.md stands between data and legacy. Two
  // page files in one directory are both listed and share the path "/data/".
  EXPECT_EQ(got, (std::vector<std::string>{
                     "content/about/index.md /about/",
                     "content/builds-archive/index.md /builds-archive/",
                     "content/data/page.json /data/",
                     "content/data/page.yaml /data/",
                     "content/index.md /",
                     "content/legacy/index.html /legacy/ static",
                     "content/notes/post-index.md /notes/",
                     "content/x/builds/index.md /x/builds/",
                 }));

  // A missing directory is an empty listing, not an error.
  auto none = GetPages(site, dir.Join("missing"));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->items.empty());
}

TEST(LoadPages, CachedPagesAreTheSameObjectsLoadedOnce) {
  TempDir dir;
  dir.Write("content/index.md", "---\ntitle: Home\n---\n");
  dir.Write("content/a/index.md", "---\ntitle: A\n---\n");
  Website site = MakeWebsite(dir.path());
  auto listed = GetPages(site, site.ContentDirPath());
  ASSERT_TRUE(listed.ok());
  Pages all = *listed;

  Pages one;
  one.items.push_back(std::make_shared<Page>());
  one.items[0]->uri.path = dir.Join("CONTENT/A/index.md");  // another case of the same path
  std::ostringstream log;
  // The page in `one` is swapped for the object already in `all`, found by its path regardless of
  // case, and that object is then loaded. The listing puts a/index.md before index.md, so it is
  // `all.items[0]`.
  ASSERT_FALSE(LoadPages(site, one, &all, false, log));
  EXPECT_EQ(one.items[0], all.items[0]);
  EXPECT_EQ(one.items[0]->title, "A");
  // The roles are reversed: `one` is the cache now. Page A is loaded already, so just the home
  // page gets a loading line; the call above logged nothing because its flag was false.
  ASSERT_FALSE(LoadPages(site, all, &one, true, log));
  EXPECT_EQ(log.str(), "page \"content/index.md\" loading\n");
  EXPECT_EQ(all.items[1]->title, "Home");

  Pages broken;
  dir.Write("content/bad/index.yaml", "title: [\n");
  broken.items.push_back(std::make_shared<Page>());
  broken.items[0]->uri.path = dir.Join("content/bad/index.yaml");
  broken.items.push_back(std::make_shared<Page>());
  broken.items[1]->uri.path = dir.Join("content/index.md");
  // The unreadable first page makes the call return an error, but the second page is loaded all
  // the same.
  EXPECT_TRUE(LoadPages(site, broken, nullptr, false, log));
  EXPECT_TRUE(broken.items[1]->loaded);
}

TEST(LoadTagPages, OnePagePerTagWithAFeedOfItsPagesNewestFirst) {
  auto site = std::make_shared<Website>(MakeWebsite("/site"));
  site->config.tag_layout = "tag";
  // Builds a page marked as loaded, so its values stand as given and no file is needed.
  auto page = [&](const std::string& dir, const std::string& created,
                  std::vector<std::string> tags) {
    auto p = std::make_shared<Page>();
    p->uri.path = "/site/content" + dir + "index.md";
    p->path = dir;
    p->created_at = created;
    p->title = dir;
    p->layout = "default";
    p->tags = std::move(tags);
    p->loaded = true;
    return p;
  };
  PagePtr home = page("/", "2024-12-01T00:00:00Z", {});
  PagePtr old = page("/old/", "2025-01-01T00:00:00Z", {"Go", "travel"});
  PagePtr mid = page("/mid/", "2025-02-01T00:00:00Z", {"go"});
  PagePtr recent = page("/recent/", "2025-03-01T00:00:00Z", {"Travel"});
  // "Go" and "go" have to fall into one tag, as do "travel" and "Travel". The pages stand here
  // oldest first, the reverse of the order expected in the feeds.
  site->pages.items = {home, old, mid, recent};

  Build build;
  build.website = site;
  // The build gets its own list, so the tag pages are added there while the page objects
  // themselves are shared with the website.
  build.pages = std::make_shared<Pages>(site->pages);
  std::ostringstream log;
  ASSERT_FALSE(LoadTagPages(build, log));
  // Tags are counted under their lower-cased name: two pages each for "go" and "travel".
  EXPECT_EQ(build.status.tags.Map(), (std::map<std::string, int64_t>{{"go", 2}, {"travel", 2}}));
  EXPECT_THAT(log.str(), HasSubstr("tag \"go\" loading\n"));
  EXPECT_THAT(log.str(), HasSubstr("tag \"travel\" loading\n"));

  ASSERT_EQ(build.pages->items.size(), 6u);
  std::map<std::string, PagePtr> tag_pages;
  // Tag pages follow the four original pages. They are indexed by path, so their order among
  // themselves does not matter.
  for (size_t i = 4; i < 6; ++i) tag_pages[build.pages->items[i]->path] = build.pages->items[i];
  ASSERT_EQ(tag_pages.size(), 2u);
  const std::pair<const char*, std::vector<PagePtr>> want[] = {{"/tags/go", {mid, old}},
                                                               {"/tags/travel", {recent, old}}};
  for (const auto& [path, feed_pages] : want) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(tag_pages.count(path));
    const PagePtr& t = tag_pages[path];
    // Drops the six characters of "/tags/", leaving "go" or "travel".
    const std::string tag = std::string(path).substr(6);
    EXPECT_EQ(t->uri.path, std::string(path) + "/index.md");
    EXPECT_EQ(t->title, "#" + tag);
    EXPECT_EQ(t->description, "Everything tagged with #" + tag);
    // This is the home page's date, which is also the earliest of the four pages, and not the
    // website's own 2025-01-01.
    EXPECT_EQ(t->created_at, "2024-12-01T00:00:00Z");
    EXPECT_EQ(t->layout, "tag");
    // A tag path has no trailing slash, yet the output is still a directory with an index file:
    // "/tags/go" gives "tags/go/index.html".
    EXPECT_EQ(PageOutputPath(*t, *site), std::string(path).substr(1) + "/index.html");
    ASSERT_NE(t->feed, nullptr);
    EXPECT_EQ(t->feed->title, "#" + tag);
    EXPECT_EQ(t->feed->description, "Everything tagged with #" + tag);
    ASSERT_TRUE(t->feed->byline.has_value());
    EXPECT_EQ(t->feed->byline->name, "Site Author");
    // Compares pointers, so the feed must list the very page objects of the build, newest first:
    // /mid/ from February before /old/ from January.
    EXPECT_EQ(t->feed->pages, feed_pages);
    // The template data is already resolved when LoadTagPages returns, and it includes the
    // atom.xml asset that comes with having a feed.
    EXPECT_EQ(t->template_data.Get("title").AsString(), "#" + tag);
    EXPECT_EQ(Text(t->template_data.Get("assets")), "[atom.xml]");
  }
}

}  // namespace
}  // namespace quolm::site
