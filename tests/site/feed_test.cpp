/*
 * Exercises feeds from front matter to a written Atom file: reading the feed block, choosing pages
 * by tag or pattern, turning pages and attachments into entries, and saving the document below a
 * build directory. The matching tests build pages in memory and touch no disk, while the entry
 * tests share a fixture with real files, because attachment lengths come from the page's own
 * directory. Two URL rules meet here: a feed's own links lose their trailing slash, whereas page
 * and person links keep it. The last test runs the whole chain and compares the output byte for
 * byte.
 */
#include "site/feed.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "base/path.h"
#include "data/json.h"
#include "data/yaml.h"
#include "site/build.h"
#include "site/feed_links.h"
#include "site/page.h"
#include "site/website.h"
#include "support/process.h"

namespace quolm::site {
namespace {

using data::Value;
using quolm::testing::ReadFileOrDie;
using quolm::testing::TempDir;
namespace atom = feeds::types::atom;

// A decode failure is recorded without stopping the test, and an empty Value is returned so that
// the error result is never dereferenced.
Value Yaml(std::string_view text) {
  auto v = data::DecodeYAML(text);
  EXPECT_TRUE(v.ok()) << v.error().message();
  return v.ok() ? *v : Value();
}

Website MakeWebsite(const std::string& root) {
  Website w;
  w.uri = base::Url{.path = root + "/site.yaml"};
  w.base_url = "https://example.com/";
  w.title = "Example";
  w.description = "An example";
  w.byline = Byline{.name = "Site Author", .favicon = "/favicon.png", .href = "/about/"};
  return w;
}

// A page of `root`/content at the public path `path` ("/blog/post/").
PagePtr MakePage(const std::string& root, const std::string& path,
                 std::vector<std::string> tags = {}) {
  auto p = std::make_shared<Page>();
  // Plain concatenation, so `path` must begin and end with a slash: "/site" and "/blog/post/" give
  // "/site/content/blog/post/index.md".
  p->uri.path = root + "/content" + path + "index.md";
  p->path = path;
  p->tags = std::move(tags);
  p->title = "Page " + path;
  p->created_at = "2025-05-23T10:00:00Z";
  // Nothing is read from disk here; the flag marks the fields set above as the page's final
  // content.
  p->loaded = true;
  return p;
}

// Comparing public paths instead of pointers keeps the order significant and makes a failed
// expectation readable.
std::vector<std::string> Paths(const std::vector<PagePtr>& pages) {
  std::vector<std::string> out;
  for (const auto& p : pages) out.push_back(p->path);
  return out;
}

// Five pages that differ in tags, letter case and visibility. `all_` is initialised from the
// members above it, so it must stay declared after them.
class FeedMatchTest : public ::testing::Test {
 protected:
  const std::string root_ = "/site";
  PagePtr home_ = MakePage(root_, "/");
  PagePtr blog_ = MakePage(root_, "/blog/", {"Index"});
  PagePtr post_ = MakePage(root_, "/blog/post/", {"news", "Été"});
  PagePtr about_ = MakePage(root_, "/about/", {"NEWS"});
  PagePtr hidden_ = MakePage(root_, "/blog/hidden/", {"news"});
  std::vector<PagePtr> all_{home_, blog_, post_, about_, hidden_};

  // `all_` holds the same object through a shared pointer, so the flag set here is seen there too.
  void SetUp() override { hidden_->unlisted = true; }
};

// A page is selected when a tag or a pattern matches, and a feed with neither selects all
// candidates. The owner and unlisted pages are left out in both situations.
TEST_F(FeedMatchTest, SelectsByTagsAndPatterns) {
  struct Case {
    const char* name;
    PagePtr owner;
    std::vector<std::string> tags;
    std::vector<std::string> paths;
    std::vector<std::string> want;
  };
  // In "tags or patterns" the tag "index" fits just /blog/, which is the owner, so /about/ remains
  // through its pattern. In "pattern searched anywhere", /blog/hidden/ also contains an "o" but is
  // unlisted. The "éTÉ" case would fail with ASCII-only lower-casing.
  const Case cases[] = {
      {"everything but itself and unlisted pages",
       home_,
       {},
       {},
       {"/blog/", "/blog/post/", "/about/"}},
      {"tag ignoring case", home_, {"News"}, {}, {"/blog/post/", "/about/"}},
      {"tag with Unicode case folding", home_, {"éTÉ"}, {}, {"/blog/post/"}},
      {"pattern never matches the owner", blog_, {}, {"^/blog/"}, {"/blog/post/"}},
      {"pattern searched anywhere", home_, {}, {"o"}, {"/blog/", "/blog/post/", "/about/"}},
      {"tags or patterns", blog_, {"index"}, {"^/about"}, {"/about/"}},
      {"no match", home_, {"sport"}, {"^/shop/"}, {}},
  };
  for (const Case& c : cases) {
    // A new feed per case keeps the pages and patterns of one case from leaking into the next.
    QuolmFeed feed;
    feed.tags = c.tags;
    feed.paths = c.paths;
    std::ostringstream log;
    feed.AddPages(*c.owner, all_, log);
    EXPECT_EQ(Paths(feed.pages), c.want) << c.name;
    // MatchesAny gets the candidates afresh and has to agree with AddPages: true exactly when at
    // least one page was selected.
    EXPECT_EQ(feed.MatchesAny(*c.owner, all_, log), !c.want.empty()) << c.name;
    // Valid patterns write nothing to the log, whether or not they match.
    EXPECT_EQ(log.str(), "") << c.name;
  }
}

TEST_F(FeedMatchTest, OwnPageIsRecognisedByItsFileAsWell) {
  // The copy lives at another address but has the same uri, so comparing pointers alone would not
  // recognise it. The feed has no tags or patterns and would accept any other listed page, so the
  // false result can come only from the owner check.
  auto reloaded = std::make_shared<Page>(*blog_);
  QuolmFeed feed;
  std::ostringstream log;
  EXPECT_FALSE(feed.Matches(*blog_, *reloaded, log));
  EXPECT_TRUE(feed.Matches(*blog_, *post_, log));
}

TEST_F(FeedMatchTest, InvalidPatternIsReportedOnEveryCheckAndSkipped) {
  QuolmFeed feed;
  feed.tags = {"news"};
  // "[blog" has an unclosed bracket. /blog/ has no matching tag, so it reaches the patterns, skips
  // the bad one and then fails "^/about/".
  feed.paths = {"[blog", "^/about/"};
  std::ostringstream log;
  feed.AddPages(*home_, {blog_, post_, about_}, log);
  EXPECT_EQ(Paths(feed.pages), (std::vector<std::string>{"/blog/post/", "/about/"}));
  // Only /blog/ needed the patterns: the others matched by tag first.
  EXPECT_EQ(log.str(), "ignoring invalid feed pattern: [blog\n\nmissing ]: [blog\n");
  // A second check on the same feed must log the same text again; reporting the bad pattern once
  // per feed would leave this log empty.
  std::ostringstream again;
  EXPECT_FALSE(feed.Matches(*home_, *blog_, again));
  EXPECT_EQ(again.str(), log.str());
}

// Eight threads query one feed object at the same time, so whatever matching caches inside the
// feed has to tolerate concurrent use.
TEST_F(FeedMatchTest, ConcurrentMatchingOfOneFeedAgrees) {
  QuolmFeed feed;
  // The unclosed "(" puts an invalid pattern among the valid ones. /blog/post/ fits the first two,
  // so each call must return true.
  feed.paths = {"^/blog/p", "post/$", "(", "^/about"};
  std::vector<std::thread> threads;
  std::vector<int> counts(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::ostringstream log;
      // Each thread has its own log and its own element of `counts`, so the test itself adds no
      // data race and needs no lock. Two hundred true results per thread give the 200 expected
      // below.
      for (int i = 0; i < 200; ++i) counts[t] += feed.MatchesAny(*home_, {post_}, log) ? 1 : 0;
    });
  }
  // The counts may be read only after the joins, which order the threads' writes before the
  // checks.
  for (auto& th : threads) th.join();
  for (int c : counts) EXPECT_EQ(c, 200);
}

// The front matter key "author" fills the feed's byline. Values of an unexpected kind are dropped
// one at a time and do not reject the whole block.
TEST(QuolmFeedTest, FromValueReadsTheFrontMatterBlock) {
  auto feed = QuolmFeed::FromValue(
      Yaml("title: News\ndescription: All news\nauthor: {name: Ann, href: /ann/}\n"
           "tags: [news, 3, Travel]\npaths: ['^/blog/']\n"));
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->title, "News");
  EXPECT_EQ(feed->description, "All news");
  ASSERT_TRUE(feed->byline);
  EXPECT_EQ(feed->byline->href, "/ann/");
  // The number 3 is left out because just strings are kept, unlike a page's own tags, where 2025
  // becomes the text "2025".
  EXPECT_EQ(feed->tags, (std::vector<std::string>{"news", "Travel"}));
  EXPECT_EQ(feed->paths, std::vector<std::string>{"^/blog/"});

  // Each value here has the wrong kind, yet the block is still a map, so a feed results with those
  // fields empty.
  auto bare = QuolmFeed::FromValue(Yaml("title: 5\nauthor: Ann\ntags: news\n"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->title, "");
  EXPECT_FALSE(bare->byline);
  EXPECT_TRUE(bare->tags.empty());
  // A list is no map, so there is no feed at all.
  EXPECT_FALSE(QuolmFeed::FromValue(Yaml("[a]")));
}

TEST(QuolmFeedTest, TemplateFormListsPagesWithoutTheirFeeds) {
  auto post = MakePage("/site", "/blog/post/");
  // The listed page carries a feed of its own. Dropping it from the output keeps feeds that list
  // one another from nesting.
  post->template_data = Yaml("title: Post\nfeed: {title: Nested}\n").AsMap();
  QuolmFeed feed;
  feed.title = "News";
  feed.tags = {"news"};
  feed.paths = {"^/blog/"};
  feed.pages = {post};
  auto json = data::EncodeJSON(Value(feed.TemplateData()));
  ASSERT_TRUE(json.ok());
  // The exact text also shows that an empty description is written, that the patterns are left
  // out, and that without a byline there is no "author" key.
  EXPECT_EQ(*json,
            R"({"description":"","pages":[{"title":"Post"}],"tags":["news"],"title":"News"})");
  EXPECT_TRUE(post->template_data.Find("feed") != nullptr);  // the page keeps its own

  feed.byline = Byline{.name = "Ann"};
  // The byline appears under "author", the same key that FromValue reads.
  EXPECT_EQ(data::ToText(feed.TemplateData().Get("author.name")), "Ann");
}

TEST(QuolmFeedTest, CloneOwnsItsListsButSharesPages) {
  auto post = MakePage("/site", "/blog/post/");
  QuolmFeed feed;
  feed.byline = Byline{.name = "Ann"};
  feed.tags = {"news"};
  feed.paths = {"("};
  feed.pages = {post};
  std::ostringstream log;
  feed.Matches(*post, *MakePage("/site", "/x/"), log);  // fills the pattern cache
  // The clone is taken once the original has already tried to use the broken "(" pattern, so that
  // state carried into the copy would show up below.
  QuolmFeed copy = feed.Clone();
  copy.byline->name = "Bob";
  copy.tags.push_back("travel");
  copy.pages.clear();
  copy.paths = {"^/x/"};
  EXPECT_EQ(feed.byline->name, "Ann");
  EXPECT_EQ(feed.tags.size(), 1u);
  EXPECT_EQ(feed.pages.size(), 1u);
  // The copy must go by its new pattern "^/x/"; compiled patterns kept from "(" would make this
  // false.
  EXPECT_TRUE(copy.Matches(*post, *MakePage("/site", "/x/"), log));
  // The list is copied but its pointers are not followed: both feeds refer to the same Page.
  EXPECT_EQ(feed.Clone().pages[0], post);
}

TEST(QuolmFeedTest, ResolvedLinkJoinsThePathOntoTheBaseURL) {
  struct Case {
    const char* base;
    const char* ref;
    const char* want;
  };
  // A trailing slash is dropped except at the root. The query and fragment come from the base, so
  // "?v=1#top" stays and "?x=2#frag" goes. A reference with its own host is returned unchanged,
  // slash included, and the escape "%20" is not decoded.
  const Case cases[] = {
      {"https://example.com/", "/blog/", "https://example.com/blog"},
      {"https://example.com", "/", "https://example.com/"},
      {"https://example.com/sub/?v=1#top", "/blog/?x=2#frag",
       "https://example.com/sub/blog?v=1#top"},
      {"https://example.com/", "https://other.org/feed/", "https://other.org/feed/"},
      {"https://example.com/", "/a%20b/", "https://example.com/a%20b"},
  };
  for (const Case& c : cases) {
    Website w = MakeWebsite("/site");
    w.base_url = c.base;
    auto link = QuolmFeed::ResolvedLink(w, c.ref);
    ASSERT_TRUE(link.ok()) << c.ref << ": " << link.error().message();
    EXPECT_EQ(link->String(), c.want) << c.base << " + " << c.ref;
  }
  Website w = MakeWebsite("/site");
  // "%zz" is no valid percent escape, so it fails to parse both as the reference and as the base.
  EXPECT_FALSE(QuolmFeed::ResolvedLink(w, "/%zz/").ok());
  w.base_url = "%zz";
  EXPECT_FALSE(QuolmFeed::ResolvedLink(w, "/blog/").ok());
}

// Person links are resolved as ordinary references, so "/ann/" keeps its slash. The empty favicon
// resolves to the base URL itself, and the username has no place in the result.
TEST(QuolmFeedTest, AtomPersonResolvesAgainstTheBaseURL) {
  Website w = MakeWebsite("/site");
  auto person = QuolmFeed::AtomPerson(
      w, Byline{.name = "Ann", .username = "ann", .href = "/ann/", .email = "a@example.com"});
  ASSERT_TRUE(person.ok());
  EXPECT_EQ(*person, (atom::Author{.name = "Ann",
                                   .uri = "https://example.com/ann/",
                                   .favicon = "https://example.com/",
                                   .email = "a@example.com"}));
  // One unparseable link fails the whole person; it is not dropped on its own.
  EXPECT_FALSE(QuolmFeed::AtomPerson(w, Byline{.name = "Ann", .favicon = "%zz"}).ok());
}

// Atom requires an updated time, so a feed without pages falls back to the Unix epoch. The
// website's byline is not used as the feed's author, as the empty `authors` shows.
TEST(QuolmFeedTest, EmptyFeedIsAValidDocumentFromTheEpoch) {
  Website w = MakeWebsite("/site");
  QuolmFeed feed;
  feed.title = "News";
  auto doc = feed.Atom(w, "/blog/");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(doc->id, "https://example.com/blog");
  EXPECT_EQ(doc->title, "News");
  EXPECT_EQ(doc->updated, "1970-01-01T00:00:00Z");
  EXPECT_EQ(doc->links,
            (std::vector<atom::Link>{
                {.rel = "alternate", .href = "https://example.com/blog", .type = "text/html"},
                {.rel = "self",
                 .href = "https://example.com/blog/atom.xml",
                 .type = "application/atom+xml"}}));
  EXPECT_TRUE(doc->entries.empty());
  EXPECT_TRUE(doc->authors.empty());
  EXPECT_EQ(doc->subtitle, "");
  // The owner's path goes into the id and both links, so a path that cannot be parsed yields an
  // error and no document.
  EXPECT_FALSE(feed.Atom(w, "%zz").ok());
}

// A page that cannot be turned into an entry is skipped, and the rest of the feed is still
// produced.
TEST(QuolmFeedTest, AtomTakesUpdatedFromTheNewestPageAndSkipsPagesWithoutEntries) {
  Website w = MakeWebsite("/site");
  auto newest = MakePage("/site", "/b/");
  // This is 06:00 UTC on June 1, later than the other pages' May 23. The feed must repeat it as
  // written, with its +02:00 offset.
  newest->updated_at = "2025-06-01T08:00:00+02:00";
  auto no_path = MakePage("/site", "/c/");
  // Without a path the page has no canonical URL, hence no id or link for an entry.
  no_path->path.clear();
  auto bad_person = MakePage("/site", "/d/");
  // The contributor's link cannot be parsed, which costs the page its whole entry.
  bad_person->contributors = {Byline{.name = "X", .href = "%zz"}};
  QuolmFeed feed;
  feed.pages = {newest, no_path, bad_person, MakePage("/site", "/a/")};
  auto doc = feed.Atom(w, "/");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->updated, "2025-06-01T08:00:00+02:00");
  ASSERT_EQ(doc->entries.size(), 2u);
  EXPECT_EQ(doc->entries[0].id, "https://example.com/b/");
  EXPECT_EQ(doc->entries[1].id, "https://example.com/a/");
  // At the root the file name follows the single slash directly, with no "//atom.xml".
  EXPECT_EQ(doc->links[1].href, "https://example.com/atom.xml");
}

// `dir_` must stay the first member: the website and the page take its path in their initialisers.
class FeedEntryTest : public ::testing::Test {
 protected:
  TempDir dir_;
  Website website_ = MakeWebsite(dir_.path());
  PagePtr page_ = MakePage(dir_.path(), "/blog/ep/");

  void SetUp() override {
    // The contents matter by their length alone: 1234, 5 and 3 bytes are the values expected in
    // the length test.
    dir_.Write("content/blog/ep/podcast.mp3", std::string(1234, 'a'));
    dir_.Write("content/blog/ep/sub/clip.mp4", "12345");
    dir_.Write("content/blog/ep/my episode.mp3", "abc");
    dir_.Write("content/blog/ep/empty.txt", "");
    // A sibling page's file, used to show that an attachment cannot reach outside its own page
    // directory.
    dir_.Write("content/blog/other/secret.mp3", "123");
    dir_.Write("content/blog/ep/sub/dir/x", "x");
    // The link points to a good file inside the page directory, so a length of 0 for it can come
    // only from its being a link.
    ASSERT_EQ(::symlink(dir_.Join("content/blog/ep/podcast.mp3").c_str(),
                        dir_.Join("content/blog/ep/link.mp3").c_str()),
              0);
  }

  Attachment Attach(const std::string& kind, const std::string& href,
                    std::string_view data = "{}") {
    Attachment a;
    a.kind = kind;
    // The parse result is dereferenced unchecked, so `href` must be a valid URL reference. An
    // empty string leaves the attachment without one.
    if (!href.empty()) a.href = *base::Url::Parse(href);
    a.data = Yaml(data).AsMap();
    return a;
  }
};

TEST_F(FeedEntryTest, EntryCarriesPageFieldsPersonsAndAttachmentLinks) {
  page_->updated_at = "2025-05-24T09:00:00Z";
  page_->content = "<p>Body</p>";
  page_->contributors = {Byline{.name = "Bob", .href = "https://bob.example/"}};
  // Six attachments give four links. "gallery" is not a kind that gets a link, and the "file" has
  // no href. Lengths appear only for podcast.mp3: the others are remote or, like "cover", do not
  // exist on disk.
  page_->attachments = {
      Attach("link", "https://news.example/story", "{opengraph: {title: Story}}"),
      Attach("audio", "podcast.mp3", "{title: Episode}"),
      Attach("video", "https://cdn.example/ep.mp4"),
      Attach("image", "cover", "{mime_type: image/webp}"),
      Attach("gallery", "x.png"),
      Attach("file", ""),
  };
  auto entry = PageAtomEntry(*page_, website_);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->title, "Page /blog/ep/");
  EXPECT_EQ(entry->id, "https://example.com/blog/ep/");
  EXPECT_EQ(entry->published, "2025-05-23T10:00:00Z");
  EXPECT_EQ(entry->updated, "2025-05-24T09:00:00Z");
  EXPECT_EQ(
      entry->links,
      (std::vector<atom::Link>{
          {.rel = "alternate", .href = "https://example.com/blog/ep/", .type = "text/html"},
          {.rel = "related",
           .href = "https://news.example/story",
           .type = "text/html",
           .title = "Story"},
          {.rel = "enclosure",
           .href = "https://example.com/blog/ep/podcast.mp3",
           .type = "audio/mpeg",
           .title = "Episode",
           .length = 1234},
          {.rel = "enclosure", .href = "https://cdn.example/ep.mp4", .type = "video/mp4"},
          {.rel = "enclosure", .href = "https://example.com/blog/ep/cover", .type = "image/webp"},
      }));
  ASSERT_EQ(entry->authors.size(), 1u);
  EXPECT_EQ(entry->authors[0].name, "Site Author");
  EXPECT_EQ(entry->authors[0].uri, "https://example.com/about/");
  ASSERT_EQ(entry->contributors.size(), 1u);
  EXPECT_EQ(entry->contributors[0].uri, "https://bob.example/");
  // The page has no summary, so its content serves as both summary and content.
  EXPECT_EQ(entry->summary, (atom::Text{"html", "<p>Body</p>"}));
  EXPECT_EQ(entry->content, (atom::Text{"html", "<p>Body</p>"}));

  // The author is the page's byline, else the website's, else nobody.
  page_->byline = Byline{.name = "Ann"};
  EXPECT_EQ(PageAtomEntry(*page_, website_)->authors[0].name, "Ann");
  website_.byline.reset();
  page_->byline.reset();
  EXPECT_TRUE(PageAtomEntry(*page_, website_)->authors.empty());
}

TEST_F(FeedEntryTest, SummaryFallsBackToLinkDescriptionThenLongDate) {
  struct Case {
    const char* name;
    const char* summary;
    const char* content;
    std::vector<Attachment> attachments;
    const char* created_at;
    const char* want;
  };
  // The first attachment of kind "link" decides alone: if its description is blank, the date is
  // used and the second link is not tried. 23:30-05:00 on May 3 is already May 4 in UTC, yet the
  // date must read May 3.
  const Case cases[] = {
      {"summary", "<p>S</p>", "<p>C</p>", {}, "2025-05-23T10:00:00Z", "<p>S</p>"},
      {"content", "", "<p>C</p>", {}, "2025-05-23T10:00:00Z", "<p>C</p>"},
      {"first link's description",
       "",
       "",
       {Attach("audio", "a.mp3", "{quolmgraph: {description: Audio}}"),
        Attach("link", "https://a.example/", "{quolmgraph: {description: First}}"),
        Attach("link", "https://b.example/", "{quolmgraph: {description: Second}}")},
       "2025-05-23T10:00:00Z",
       "First"},
      {"blank description",
       "",
       "",
       {Attach("link", "https://a.example/", "{quolmgraph: {description: \"  \\n\"}}"),
        Attach("link", "https://b.example/", "{quolmgraph: {description: Second}}")},
       "2025-05-23T10:00:00Z",
       "Friday, May 23, 2025"},
      {"date in its own zone", "", "", {}, "2025-05-03T23:30:00-05:00", "Saturday, May 3, 2025"},
      {"unparseable date as written", "", "", {}, "last spring", "last spring"},
  };
  for (const Case& c : cases) {
    // No uri or path is set, since the summary depends on these four fields alone.
    Page p;
    p.summary = c.summary;
    p.content = c.content;
    p.attachments = c.attachments;
    p.created_at = c.created_at;
    EXPECT_EQ(PageAtomSummary(p), c.want) << c.name;
  }
}

TEST_F(FeedEntryTest, MIMETypeFromDataThenExtension) {
  struct Case {
    const char* data;
    const char* url;
    const char* want;
  };
  // The keys are tried in the order mimetype, mime_type, type, passing over an empty text and the
  // number 5. The extension comes from the last path segment in any letter case, so "?dl=1" is
  // ignored and the dot in "v1.2/download" does not count.
  const Case cases[] = {
      {"{mimetype: audio/x-custom, type: audio/ogg}", "https://a.example/x.mp3", "audio/x-custom"},
      {"{mimetype: '', mime_type: 5, type: audio/ogg}", "https://a.example/x.mp3", "audio/ogg"},
      {"{}", "https://a.example/x.MP3?dl=1", "audio/mpeg"},
      {"{}", "https://a.example/page.html", "text/html"},
      {"{}", "https://a.example/logo.svg", "image/svg+xml"},
      {"{}", "https://a.example/x.unknownext", ""},
      {"{}", "https://a.example/v1.2/download", ""},
  };
  for (const Case& c : cases) {
    // The attachment's own href is always "x"; the type is derived from the URL passed separately.
    Attachment a = Attach("file", "x", c.data);
    EXPECT_EQ(AttachmentAtomMIMEType(a, *base::Url::Parse(c.url)), c.want) << c.url;
  }
  // This type is expected from the system's table, so it is checked only where that file exists.
  if (base::FileExists("/etc/mime.types")) {
    EXPECT_EQ(
        AttachmentAtomMIMEType(Attach("file", "x"), *base::Url::Parse("https://a.example/doc.odt")),
        "application/vnd.oasis.opendocument.text");
  }
}

TEST_F(FeedEntryTest, LengthOnlyForRegularFilesInsideThePageDirectory) {
  // Zero stands for no known length. Dot segments are resolved before the directory check, so
  // "sub/../podcast.mp3" counts while "sub/../../other/secret.mp3" does not, and "%20" is decoded
  // to find the file. References with a leading slash or a host give 0 even when they name this
  // very page's file.
  const std::pair<const char*, int64_t> cases[] = {
      {"podcast.mp3", 1234},
      {"./sub/../podcast.mp3", 1234},
      {"sub/clip.mp4", 5},
      {"my%20episode.mp3", 3},
      {"../other/secret.mp3", 0},
      {"sub/../../other/secret.mp3", 0},
      {"/blog/ep/podcast.mp3", 0},
      {"https://example.com/blog/ep/podcast.mp3", 0},
      {"//example.com/blog/ep/podcast.mp3", 0},
      {"empty.txt", 0},
      {"sub/dir", 0},
      {"link.mp3", 0},
      {"missing.mp3", 0},
      {"", 0},
  };
  for (const auto& [href, want] : cases) {
    EXPECT_EQ(PageAtomAttachmentLength(*page_, Attach("audio", href)), want) << href;
  }
}

TEST_F(FeedEntryTest, WriteAtomWritesTheFeedFileIntoTheBuild) {
  auto site = std::make_shared<Website>(website_);
  Build build;
  build.uri = base::Url{.path = dir_.Join("builds/b1")};
  build.id = "b1";
  build.website = site;
  page_->updated_at = "2025-05-24T09:00:00Z";
  page_->summary = "Listen";
  page_->attachments = {Attach("audio", "podcast.mp3", "{title: Episode}")};
  // The capital letter separates two rules: URLs in the document keep "/Blog", while the output
  // file goes to the lower-cased "blog" directory.
  auto owner = MakePage(dir_.path(), "/Blog/");
  QuolmFeed feed;
  feed.title = "Blog & news";
  feed.pages = {page_};

  std::ostringstream log;
  ASSERT_FALSE(WriteFeedAtom(build, feed, owner->path, log));
  // The page has no content of its own, so the content element is written empty, while "&" in the
  // title is escaped.
  const std::string expected =
      "<feed xmlns=\"http://www.w3.org/2005/Atom\" "
      "xmlns:quolmgraph=\"https://quolm.dev/xmlns/quolmgraph/1.0\">\n"
      "\t<title>Blog &amp; news</title>\n"
      "\t<id>https://example.com/Blog</id>\n"
      "\t<link rel=\"alternate\" href=\"https://example.com/Blog\" type=\"text/html\"></link>\n"
      "\t<link rel=\"self\" href=\"https://example.com/Blog/atom.xml\" "
      "type=\"application/atom+xml\"></link>\n"
      "\t<updated>2025-05-24T09:00:00Z</updated>\n"
      "\t<entry>\n"
      "\t\t<title>Page /blog/ep/</title>\n"
      "\t\t<id>https://example.com/blog/ep/</id>\n"
      "\t\t<link rel=\"alternate\" href=\"https://example.com/blog/ep/\" "
      "type=\"text/html\"></link>\n"
      "\t\t<link rel=\"enclosure\" href=\"https://example.com/blog/ep/podcast.mp3\" "
      "type=\"audio/mpeg\" title=\"Episode\" length=\"1234\"></link>\n"
      "\t\t<published>2025-05-23T10:00:00Z</published>\n"
      "\t\t<updated>2025-05-24T09:00:00Z</updated>\n"
      "\t\t<author>\n"
      "\t\t\t<name>Site Author</name>\n"
      "\t\t\t<uri>https://example.com/about/</uri>\n"
      "\t\t\t<quolmgraph:favicon>https://example.com/favicon.png</quolmgraph:favicon>\n"
      "\t\t</author>\n"
      "\t\t<summary type=\"html\">Listen</summary>\n"
      "\t\t<content type=\"html\"></content>\n"
      "\t</entry>\n"
      "</feed>";
  EXPECT_EQ(ReadFileOrDie(dir_.Join("builds/b1/blog/atom.xml")), expected);
  // The logged size and the "feeds" total must both equal the file's length. The total is checked
  // here, before the further writes on the same build below.
  EXPECT_EQ(log.str(),
            "writing " + std::to_string(expected.size()) + " bytes to b1/blog/atom.xml\n");
  EXPECT_EQ(build.status.bytes.Map(),
            (std::map<std::string, int64_t>{{"feeds", static_cast<int64_t>(expected.size())}}));

  std::ostringstream root_log;
  // The path "/" puts the file directly into the build directory, and a feed without a title or
  // pages is still written.
  ASSERT_FALSE(WriteFeedAtom(build, QuolmFeed{}, "/", root_log));
  EXPECT_TRUE(base::IsRegularFile(dir_.Join("builds/b1/atom.xml")));

  std::ostringstream bad_log;
  // From builds/b1 this path climbs to a directory beside builds. It must be refused with an
  // error, and the two checks after it look for a file one and two levels up.
  base::Error err = WriteFeedAtom(build, feed, "../../outside/", bad_log);
  ASSERT_TRUE(err);
  EXPECT_FALSE(base::FileExists(dir_.Join("outside/atom.xml")));
  EXPECT_FALSE(base::FileExists(dir_.Join("builds/outside/atom.xml")));
}

}  // namespace
}  // namespace quolm::site
