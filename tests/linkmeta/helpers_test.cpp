// The link-metadata helpers that need no network: wildcard and comment-feed rules, user
// names, URL helpers, element helpers, scrapers, media types and sizes, and JSON shapes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "document/parse.h"
#include "linkmeta/discovery/recommendations.h"
#include "linkmeta/document.h"
#include "linkmeta/fetch/fetch.h"
#include "linkmeta/jobs.h"
#include "linkmeta/scraper.h"
#include "linkmeta/username/username.h"

namespace quolm::linkmeta {
namespace {

// A document with `html` as both its page and its home page, scraped without any fetch.
struct Parsed {
  explicit Parsed(const std::string& href, const std::string& html) : doc(href) {
    auto tree = document::ParseDocument(html);
    EXPECT_TRUE(tree.ok());
    doc.html = *tree;
    doc.root = *tree;
  }
  Document doc;
};

TEST(WildcardTest, MatchesLikeTheFeedFilterNeeds) {
  struct Case {
    const char* pattern;
    const char* value;
    bool match;
  } cases[] = {
      {"*bc", "abcbc", false},  // the first "bc" does not end the value
      {"*bc", "abc", true},
      {"*", "anything", true},
      {"*", "", false},
      {"", "x", false},
      {"abc", " ABC ", true},
      {"abc", "abcd", false},
      {"comments on:*", "Comments on: Hello", true},
      {"*comments feed*", "Flour & Field » Comments Feed", true},
      {"a*c*e", "abcde", true},
      {"a*c*e", "abde", false},
      {"*/comments/feed*", "/comments/feed/", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.value), c.match) << c.pattern << " ~ " << c.value;
  }
}

TEST(CommentFeedTest, DropsCommentFeedsByPathQueryTitleAndText) {
  Parsed p("https://blog.example/",
           "<link id=a title='Comments on: Hello' href='/feed.xml'>"
           "<link id=b href='/comments/feed/'><link id=c href='./wp-commentsrss2.php'>"
           "<link id=d href='/?FEED=comments-rss2'><a id=e href='/x.xml'>Site comments feed</a>"
           "<link id=f title='Blog' href='/feed/'>");
  for (const char* id : {"a", "b", "c", "d", "e"}) {
    const Node* el = p.doc.Query({std::string("#") + id});
    ASSERT_NE(el, nullptr);
    EXPECT_TRUE(IsCommentFeed(el, GetAttribute(el, {"href"}))) << id;
  }
  const Node* f = p.doc.Query({"#f"});
  EXPECT_FALSE(IsCommentFeed(f, "/feed/"));
}

TEST(UsernameTest, FollowsEachSitesProfileRules) {
  struct Case {
    const char* href;
    const char* want;
  } cases[] = {
      {"https://bsky.app/profile/alice/post/1", "@bsky.app/profile/alice"},
      {"https://bsky.app/search", "@bsky.app"},
      {"https://www.x.com/jack/status/20", "@x.com/jack"},
      {"https://twitter.com/jack", "@twitter.com/jack"},
      {"https://mastodon.social/@gargron/1", "@mastodon.social/@gargron"},
      {"https://www.threads.net/@zuck", "@threads.net/zuck"},
      {"https://www.linkedin.com/in/jane/details", "@linkedin.com/in/jane"},
      {"https://www.linkedin.com/feed/", "@linkedin.com"},
      {"https://www.example.com:8443/blog", "@example.com"},
      {"https://x.com", "@x.com/"},
      {"www.example.com/path", "@example.com"},
      {"example.org:80", "@example.org"},
  };
  for (const Case& c : cases) EXPECT_EQ(username::Parse(c.href), c.want) << c.href;
}

TEST(UrlHelpersTest, RootHrefKeepsQueryAndReplacesPath) {
  EXPECT_EQ(*fetch::RootHref("https://a.example/x/y?q=1#f"), "https://a.example/?q=1#f");
  EXPECT_EQ(*fetch::RootHref("https://a.example"), "https://a.example");
  EXPECT_EQ(*fetch::RootHref("https://a.example/"), "https://a.example/");
  EXPECT_FALSE(fetch::RootHref("https://a.example/%zz").ok());
}

TEST(UrlHelpersTest, RelativeHrefResolvesAgainstThePageWithoutUserInformation) {
  Document doc("https://user:secret@www.example.com/blog/post/");
  EXPECT_EQ(doc.RelativeHref("./a.png"), "https://www.example.com/blog/post/a.png");
  EXPECT_EQ(doc.RelativeHref("/"), "https://www.example.com/");
  EXPECT_EQ(doc.RelativeHref("../x"), "https://www.example.com/blog/x");
  EXPECT_EQ(doc.RelativeHref(""), "");
  EXPECT_EQ(doc.RelativeHref("%zz"), "%zz");
  EXPECT_EQ(doc.DisplayHref(), "https://www.example.com/blog/post/");
}

TEST(UrlHelpersTest, ExternalHrefComparesRegistrableDomains) {
  Document doc("https://www.example.co.uk/page");
  EXPECT_FALSE(doc.ExternalHref("https://cdn.example.co.uk/a.js"));
  EXPECT_TRUE(doc.ExternalHref("https://other.co.uk/"));
  EXPECT_TRUE(doc.ExternalHref("https://example.com/"));
  EXPECT_FALSE(doc.ExternalHref("/relative"));  // no host, no registrable domain
  EXPECT_FALSE(doc.ExternalHref(""));
  EXPECT_EQ(RegistrableDomain("a.b.github.io"), "b.github.io");
  EXPECT_EQ(RegistrableDomain("127.0.0.1"), "127.0.0.1");
  Document local("http://127.0.0.1:8080/");
  EXPECT_TRUE(local.ExternalHref("https://github.com/x"));
  EXPECT_FALSE(local.ExternalHref("http://127.0.0.1:8080/y"));
}

TEST(ElementHelpersTest, TextContentTrimsEachChildElement) {
  Parsed p("https://a.example/", "<p id=x>a <b> b </b>!</p><p id=e></p>");
  EXPECT_EQ(TextContent(p.doc.Query({"#x"})), "a b!");
  EXPECT_EQ(TextContent(p.doc.Query({"#e"})), "");
  EXPECT_EQ(TextContent(nullptr), "");
}

TEST(ElementHelpersTest, GetAttributeTakesTheFirstNonEmptyNamedOne) {
  Parsed p("https://a.example/", "<img id=x w='' width=' 40px ' height=3>");
  const Node* img = p.doc.Query({"#x"});
  EXPECT_EQ(GetAttribute(img, {"w", "width"}), "40px");
  EXPECT_EQ(GetAttribute(img, {"alt"}), "");
}

TEST(QueryTest, QueriesFollowSelectorOrderAndStopOnInvalidSelectors) {
  Parsed p("https://a.example/", "<a id=1 class=x></a><b id=2 class=x></b>");
  EXPECT_EQ(GetAttribute(p.doc.Query({"b", "a"}), {"id"}), "2");
  EXPECT_EQ(p.doc.QueryAll({"b", ".x"}).size(), 3u);  // b listed twice
  EXPECT_TRUE(p.doc.QueryAll({"a", "[["}).empty());
  EXPECT_EQ(p.doc.Query({"[[", "a"}), nullptr);
  EXPECT_EQ(p.doc.Query({"i", "a"}), p.doc.Query({"a"}));
  Document empty("https://a.example/");
  EXPECT_EQ(empty.Query({"a"}), nullptr);
}

TEST(ScraperTest, TriesEntriesInOrderWithAttributesTextAndDefaults) {
  Parsed p("https://a.example/",
           "<head><meta name=x><title> T </title><link rel='https://api.w.org/'></head>");
  Scraper scraper{{{"meta[name=x]", "content", false, ""},
                   {"[[invalid", "", true, ""},
                   {"title", "", true, ""}},
                  {}};
  EXPECT_EQ(scraper.Scrape(p.doc.html.root), "T");
  EXPECT_EQ(GeneratorScraper().Scrape(p.doc.html.root), "wordpress");
  Scraper none{{{"meta[name=x]", "content", false, ""}}, {}};
  EXPECT_EQ(none.Scrape(p.doc.html.root), "");
}

TEST(MediaHelpersTest, TypesAndSizesComeFromTheHref) {
  EXPECT_EQ(MimeTypeFromHref("/a-640x480.jpg"), "image/jpeg");
  EXPECT_EQ(MimeTypeFromHref("https://a.example/v.MKV?x=1"), "video/x-matroska");
  EXPECT_EQ(MimeTypeFromHref("https://a.example/song.opus"), "audio/ogg");
  EXPECT_EQ(MimeTypeFromHref("https://a.example/dir.v2/file"), "application/octet-stream");
  EXPECT_EQ(MimeTypeFromHref("%zz"), "application/octet-stream");
  int64_t w = 0, h = 0;
  DimensionsFromHref("/a-640x480.jpg", w, h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  DimensionsFromHref("/img?W=300px&height=200", w, h);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
  DimensionsFromHref("/img/0x10.png?w=abc", w, h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

TEST(MediaJobTest, CollectsImagesFiguresAndDownloadsWithTheirSources) {
  Parsed p("https://a.example/post/",
           "<body><img src='/a-640x480.jpg'>"
           "<figure><img src='b.png' srcset='b.png 1x, /b-2x.png 2x, data:x 3x' alt='Alt' "
           "width='100px' height='50'><figcaption> The <em>caption</em> </figcaption></figure>"
           "<video poster='/p.jpg' src='/v.webm'><source src='/v.mp4' type='video/mp4'></video>"
           "<a href='/r.pdf' download>report</a><img src='data:image/gif;base64,AA'></body>");
  MediaJob(p.doc, ScrapeSettings());
  const auto& media = p.doc.media;
  ASSERT_EQ(media.size(), 4u);
  EXPECT_EQ(media[0].index, 1);
  ASSERT_EQ(media[0].sources.size(), 1u);
  EXPECT_EQ(media[0].sources[0].href, "https://a.example/a-640x480.jpg");
  EXPECT_EQ(media[0].sources[0].width, 640);
  EXPECT_EQ(media[0].sources[0].height, 480);
  EXPECT_EQ(media[0].sources[0].mimetype, "image/jpeg");
  EXPECT_EQ(media[0].sources[0].container, "img");
  const auto& figure = media[1];
  EXPECT_EQ(figure.description, "The caption");
  ASSERT_EQ(figure.sources.size(), 2u);
  EXPECT_EQ(figure.sources[0].href, "https://a.example/post/b.png");
  EXPECT_EQ(figure.sources[0].width, 100);
  EXPECT_EQ(figure.sources[0].height, 50);
  EXPECT_EQ(figure.sources[0].container, "figure");
  EXPECT_EQ(figure.sources[1].href, "https://a.example/b-2x.png");
  const auto& video = media[2];
  EXPECT_EQ(video.poster, "https://a.example/p.jpg");
  ASSERT_EQ(video.sources.size(), 2u);
  EXPECT_EQ(video.sources[0].mimetype, "video/webm");
  EXPECT_EQ(video.sources[1].mimetype, "video/mp4");
  EXPECT_TRUE(media[3].download);
  EXPECT_EQ(media[3].sources[0].mimetype, "application/pdf");
  EXPECT_EQ(media[3].index, 4);
}

TEST(PageJobsTest, MetaTitleWinsAndSitePathsResolve) {
  Parsed p("https://a.example/x/",
           "<head><meta name='quolmgraph:title' content='Meta title'><title>Doc</title>"
           "<meta property='og:image' content='./i.png'><meta property='og:title' content='A'>"
           "<meta property='og:title' content='B'><meta name='twitter:card' content='summary'>"
           "<meta property='twitter:site' content='@a'></head><body><meta property='og:x' "
           "content='body'></body>");
  ScrapeSettings s;
  PageMetadataJob(p.doc, s);
  OpenGraphJob(p.doc, s);
  TwitterCardJob(p.doc, s);
  EntityJob(p.doc, s);
  const auto& m = p.doc.metadata;
  EXPECT_EQ(m.quolmgraph.title, "Meta title");
  EXPECT_EQ(m.quolmgraph.cover, "https://a.example/x/i.png");
  EXPECT_EQ(m.opengraph.Find("title")->AsString(), "B");
  EXPECT_EQ(m.opengraph.Find("image")->AsString(), "https://a.example/x/i.png");
  EXPECT_EQ(m.opengraph.Find("x"), nullptr);
  EXPECT_EQ(m.twitter.Find("card")->AsString(), "summary");
  EXPECT_EQ(m.twitter.Find("site")->AsString(), "@a");
  // No icon element: the site's /favicon.ico.
  EXPECT_EQ(m.entity.favicon_url, "https://a.example/favicon.ico");
  EXPECT_EQ(m.entity.username, "@a.example");
}

TEST(OEmbedJobTest, DecodesGivenBytesAndReportsInvalidJson) {
  Parsed p("https://a.example/", "<p>");
  p.doc.metadata.oembed = data::TemplateData::New();
  p.doc.metadata.oembed.Put("__bytes", R"({"title":"T\u0026amp;","author_name":"A","width":480})");
  OEmbedJob(p.doc, ScrapeSettings());
  const auto& o = p.doc.metadata.oembed;
  EXPECT_EQ(o.Find("__bytes"), nullptr);
  EXPECT_EQ(o.Find("title")->AsString(), "T&amp;");
  EXPECT_EQ(o.Find("width")->AsFloat(), 480);

  Parsed bad("https://a.example/", "<p>");
  bad.doc.metadata.oembed = data::TemplateData::New();
  bad.doc.metadata.oembed.Put("__bytes", "{\"title\": ");
  std::ostringstream log;
  ScrapeSettings s;
  s.verbose = true;
  s.writer = &log;
  OEmbedJob(bad.doc, s);
  EXPECT_NE(bad.doc.metadata.oembed.Find("__bytes"), nullptr);  // nothing stored
  EXPECT_NE(log.str().find("oembed \"https://a.example/\" "), std::string::npos) << log.str();
}

TEST(PostProcessTest, TikTokPagesTakeTheirOEmbedAuthor) {
  Parsed p("https://www.tiktok.com/@cook/video/1", "<p>");
  auto& o = p.doc.metadata.oembed;
  o = data::TemplateData::New();
  o.Put("title", "Bread");
  o.Put("thumbnail_url", "https://p.tiktokcdn.example/t.jpg");
  o.Put("author_name", "Cook");
  o.Put("author_url", "https://www.tiktok.com/@cook");
  PostProcess(p.doc);
  EXPECT_EQ(p.doc.metadata.quolmgraph.title, "Bread");
  EXPECT_EQ(p.doc.metadata.quolmgraph.cover, "https://p.tiktokcdn.example/t.jpg");
  EXPECT_EQ(p.doc.metadata.entity.name, "Cook on TikTok");
  EXPECT_EQ(p.doc.metadata.entity.href, "https://www.tiktok.com/@cook");
  EXPECT_EQ(p.doc.metadata.entity.username, "@tiktok.com/@cook");
}

TEST(RecommendationsTest, KeepsUniqueHttpUrlsWithHosts) {
  EXPECT_EQ(discovery::ParseRecommendations(
                R"([{"url":" https://a.example/ "},{"url":"https://a.example/"},{"url":""},
                    {"url":"ftp://b.example/"},{"url":"http:/nohost"},{"name":"x"},
                    {"url":"http://c.example/feed"}])"),
            (std::vector<std::string>{"https://a.example/", "http://c.example/feed"}));
  EXPECT_TRUE(discovery::ParseRecommendations(R"({"url":"https://a.example/"})").empty());
  EXPECT_TRUE(discovery::ParseRecommendations("not json").empty());
}

TEST(FetchHelpersTest, HeaderNamesAndDisplayedUrls) {
  EXPECT_EQ(fetch::CanonicalHeaderName("x-forwarded-FOR"), "X-Forwarded-For");
  EXPECT_EQ(fetch::CanonicalHeaderName("bad name"), "bad name");
  EXPECT_EQ(fetch::RedactedText("https://u:p@h.example/x@y"), "https://h.example/x@y");
  EXPECT_EQ(fetch::DisplayHref(*base::Url::Parse("https://u:p@h.example/")), "https://h.example/");
  EXPECT_EQ(fetch::StatusText(404), "Not Found");
}

TEST(JsonShapeTest, RecordsKeepFieldOrderAndLeaveOutEmptyOptionalKeys) {
  types::DocumentMetadata m;
  m.entity.href = "https://a.example/";
  m.entity.name = "A & B";
  m.quolmgraph.href = "https://a.example/p";
  m.quolmlinks.feeds = {"https://a.example/feed"};
  std::string json = m.JSON("  ");
  EXPECT_EQ(json,
            "{\n"
            "  \"entity\": {\n"
            "    \"href\": \"https://a.example/\",\n"
            "    \"email\": \"\",\n"
            "    \"name\": \"A \\u0026 B\",\n"
            "    \"username\": \"\",\n"
            "    \"description\": \"\",\n"
            "    \"verified\": false\n"
            "  },\n"
            "  \"quolmgraph\": {\n"
            "    \"href\": \"https://a.example/p\"\n"
            "  },\n"
            "  \"quolmlinks\": {\n"
            "    \"feeds\": [\n"
            "      \"https://a.example/feed\"\n"
            "    ]\n"
            "  }\n"
            "}");
  m.opengraph = data::TemplateData::New();
  m.opengraph.Put("title", "T");
  EXPECT_NE(m.JSON().find(",\"opengraph\":{\"title\":\"T\"}}"), std::string::npos) << m.JSON();
  EXPECT_EQ(m.entity.TemplateData().Find("name")->AsString(), "A & B");
}

}  // namespace
}  // namespace quolm::linkmeta
