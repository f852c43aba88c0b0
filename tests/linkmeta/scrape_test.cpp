// Whole scrapes of real-world-shaped fixture sites served over loopback: a large publisher, a
// video host with oEmbed discovery, a code host and a blog engine, checked field by field.
#include <gtest/gtest.h>

#include <sstream>

#include "linkmeta/document.h"
#include "support/fixture_site.h"

namespace quolm::linkmeta {
namespace {

using testing::FixtureSite;
using Strings = std::vector<std::string>;

// An absent key and a value that isn't a string both give the same marker text, so a failed check
// prints it instead of dereferencing null. An empty string in the map still comes back empty,
// which keeps it apart from an absent key.
std::string Text(const data::TemplateData& map, std::string_view key) {
  const data::Value* v = map.Find(key);
  return v != nullptr && v->IsString() ? v->AsString() : "<missing>";
}

// Runs the whole scrape in its constructor and keeps document, log and error together, so a test
// builds one and reads its fields. A failure is left in err, which has to be checked before doc is
// read.
struct Scraped {
  Scraped(const std::string& href) : doc(href) {
    settings.verbose = true;
    // The settings point at this object's own log, so a Scraped must stay where it was built: a
    // moved one would still write to the old stream.
    settings.writer = &log;
    err = doc.Download(settings);
    // Scrape is skipped after a failed Download, so err keeps the download's error instead of
    // being overwritten.
    if (!err) err = doc.Scrape(settings);
  }
  Document doc;
  std::ostringstream log;
  ScrapeSettings settings;
  base::Error err;
};

TEST(ScrapeTest, LargePublisherArticle) {
  FixtureSite site;
  // The home page has to be served besides the article, because the entity fields checked below
  // describe the site and are read from there.
  site.Page("/", "linkmeta/publisher-home.html");
  const std::string path = "/news/2026/dec/15/storm-darragh-power-cuts";
  site.Page(path, "linkmeta/publisher-article.html");
  const std::string o = site.Origin();
  Scraped s(site.Url(path));
  ASSERT_FALSE(s.err) << s.err.message();
  const auto& m = s.doc.metadata;

  EXPECT_EQ(m.quolmgraph.href, o + path);
  EXPECT_EQ(m.quolmgraph.title,
            "Storm Darragh: thousands without power as winds reach 90mph | The Daily Courier");
  EXPECT_EQ(m.quolmgraph.description, "Amber warnings remain in place across the west.");
  EXPECT_EQ(m.quolmgraph.cover,
            "https://i.courier-media.example/img/media/storm/master/1200x630.jpg?width=1200&"
            "quality=85");
  EXPECT_EQ(m.quolmgraph.generator, "");

  // The totals catch keys that are lost or added, which the checks of single keys below would
  // miss.
  EXPECT_EQ(m.opengraph.Size(), 8u);
  EXPECT_EQ(Text(m.opengraph, "type"), "article");
  EXPECT_EQ(Text(m.opengraph, "url"), o + path);
  // Open Graph values stay text, even sizes: a number stored here would make Text return its
  // marker.
  EXPECT_EQ(Text(m.opengraph, "image:width"), "1200");
  EXPECT_EQ(Text(m.opengraph, "site_name"), "The Daily Courier");
  EXPECT_EQ(m.twitter.Size(), 7u);
  EXPECT_EQ(Text(m.twitter, "card"), "summary_large_image");
  EXPECT_EQ(Text(m.twitter, "creator"), "@priyaraman");
  EXPECT_EQ(Text(m.twitter, "image"), o + "/img/media/storm/twitter-card.jpg");
  EXPECT_EQ(Text(m.twitter, "app:country"), "GB");
  // A page without oEmbed data may leave the value null or an empty map; both count as nothing
  // stored.
  EXPECT_TRUE(m.oembed.IsNull() || m.oembed.Size() == 0);

  const auto& l = m.quolmlinks;
  EXPECT_EQ(l.feeds, Strings{o + "/uk-news/rss"});  // the comments feed is left out
  // Being an identity link doesn't take an address out of the ordinary links: the same one is
  // expected again at the end of hrefs.
  EXPECT_EQ(l.identity, Strings{"https://twitter.com/dailycourier"});
  // Comparing whole vectors also fixes the order and shows that nothing is repeated. Links to
  // other origins go here, the site's own to same_origin.
  EXPECT_EQ(l.hrefs, (Strings{"https://support.courier-media.example/contribute?ref=header",
                              "https://www.metoffice.example/weather/warnings",
                              "https://twitter.com/dailycourier"}));
  // The fragment link is resolved against the article's full address, not the origin, and counts
  // as a link of its own. The PDF listed last turns up again below as a download in media.
  EXPECT_EQ(l.same_origin, (Strings{o + path + "#maincontent", o + "/", o + "/uk-news",
                                    o + "/world", o + "/uk-news/live/2026/dec/15/storm-live",
                                    o + "/documents/storm-report.pdf"}));
  EXPECT_TRUE(l.mentions.empty());
  EXPECT_TRUE(l.recommendations.empty());

  const auto& e = m.entity;
  EXPECT_EQ(e.href, o + "/");
  EXPECT_EQ(e.html_url, o + "/");
  EXPECT_EQ(e.favicon_url, o + "/static/icon-512x512.png");
  EXPECT_EQ(e.cover_url, o + "/static/og-default.png");
  // Page and site are read separately: the site has a mentions endpoint here although the
  // article's own mentions list is empty.
  EXPECT_EQ(e.mentions_url, o + "/webmention");
  EXPECT_EQ(e.following_url, "");
  EXPECT_EQ(e.name, "The Daily Courier");
  // The username is the host with an @ before it, which is the loopback address for a fixture
  // site.
  EXPECT_EQ(e.username, "@127.0.0.1");
  EXPECT_EQ(e.description,
            "Latest news, sport, business, comment and reviews from The Daily Courier");
  EXPECT_FALSE(e.verified);

  // The lead picture as a figure (its sources and caption) and as a picture; the download.
  // The data: image has no source and is left out.
  const auto& media = s.doc.media;
  // This has to be an ASSERT, since the checks below index the vector and would read past its end
  // if items were missing.
  ASSERT_EQ(media.size(), 3u);
  ASSERT_EQ(media[0].sources.size(), 3u);
  EXPECT_EQ(media[0].sources[0].href, "https://i.courier-media.example/img/storm/1300x780.webp");
  EXPECT_EQ(media[0].sources[0].mimetype, "image/webp");
  EXPECT_EQ(media[0].sources[0].width, 1300);
  EXPECT_EQ(media[0].sources[0].container, "figure");
  EXPECT_EQ(media[0].sources[2].href, "https://i.courier-media.example/img/storm/620x372.jpg");
  EXPECT_EQ(media[0].sources[2].mimetype, "image/jpeg");
  EXPECT_EQ(media[0].description,
            "A fallen tree blocks a road in Cardiff on Sunday. Photograph: Ben Birchall/PA");
  EXPECT_EQ(media[1].sources[0].container, "picture");
  EXPECT_EQ(media[1].sources.size(), 3u);
  EXPECT_TRUE(media[2].download);
  EXPECT_EQ(media[2].sources[0].href, o + "/documents/storm-report.pdf");
  // The index is not the position in the vector: the item at position 2 carries index 3.
  EXPECT_EQ(media[2].index, 3);
  // Each fetch is announced: the page, then its site's home page.
  EXPECT_NE(s.log.str().find("document \"" + o + path + "\" downloaded\n"), std::string::npos);
}

TEST(ScrapeTest, VideoHostWithOEmbedDiscovery) {
  FixtureSite site;
  site.Page("/", "linkmeta/video-home.html");
  site.Page("/watch", "linkmeta/video-watch.html");
  site.Page("/oembed", "linkmeta/video-oembed.json", "application/json");
  const std::string o = site.Origin();
  // The routes above are registered without a query, yet they answer this address and the oEmbed
  // one, which both carry one.
  Scraped s(site.Url("/watch?v=dQw4w9WgXcQ"));
  ASSERT_FALSE(s.err) << s.err.message();
  const auto& m = s.doc.metadata;
  const std::string endpoint =
      o + "/oembed?url=https%3A%2F%2Fwww.vidhost.example%2Fwatch%3Fv%3DdQw4w9WgXcQ&format=json";
  EXPECT_EQ(Text(m.oembed, "href"), endpoint);
  EXPECT_EQ(Text(m.oembed, "title"), "Building a tiny static site generator in C++");
  EXPECT_EQ(Text(m.oembed, "author_name"), "Tiny Compilers");
  EXPECT_EQ(Text(m.oembed, "type"), "video");
  // The oEmbed width is a JSON number, so it is read with AsFloat; Text would only give its
  // marker.
  EXPECT_EQ(m.oembed.Find("width")->AsFloat(), 200);
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // that the markup begins with this text.
  EXPECT_EQ(Text(m.oembed, "html").rfind("<iframe width=\"200\"", 0), 0u);
  EXPECT_NE(s.log.str().find("oembed \"" + endpoint + "\" fetched\n"), std::string::npos);
  // The XML endpoint is announced too but only JSON is read.
  EXPECT_EQ(site.Requests().size(), 3u);

  EXPECT_EQ(m.quolmgraph.title, "Building a tiny static site generator in C++ - VidHost");
  EXPECT_EQ(m.quolmgraph.cover, "https://i.vidhost.example/vi/dQw4w9WgXcQ/maxresdefault.jpg");
  EXPECT_EQ(Text(m.opengraph, "type"), "video.other");
  EXPECT_EQ(Text(m.opengraph, "video:url"), "https://www.vidhost.example/embed/dQw4w9WgXcQ");
  EXPECT_EQ(Text(m.twitter, "card"), "player");
  EXPECT_EQ(Text(m.twitter, "player:width"), "1280");
  EXPECT_EQ(m.quolmlinks.feeds, Strings{o + "/feeds/videos.xml?channel_id=UC123"});
  EXPECT_EQ(m.entity.name, "VidHost");  // the home page's title
  EXPECT_EQ(m.entity.favicon_url, o + "/s/desktop/favicon_144x144.png");
  EXPECT_EQ(m.entity.cover_url, "https://www.vidhost.example/img/desktop/vh_1200.png");

  ASSERT_EQ(s.doc.media.size(), 1u);
  const auto& video = s.doc.media[0];
  EXPECT_EQ(video.poster, "https://i.vidhost.example/vi/dQw4w9WgXcQ/hqdefault.jpg");
  EXPECT_EQ(video.title, "Building a tiny static site generator in C++");
  ASSERT_EQ(video.sources.size(), 1u);
  EXPECT_EQ(video.sources[0].mimetype, "video/mp4");
  // Media sizes are integers, while the Twitter card's player:width above is the text "1280".
  EXPECT_EQ(video.sources[0].width, 1280);
  EXPECT_EQ(video.sources[0].height, 720);
  EXPECT_EQ(video.sources[0].container, "video");
}

TEST(ScrapeTest, CodeHostRepository) {
  FixtureSite site;
  site.Page("/", "linkmeta/code-home.html");
  site.Page("/quolm/quolmctl", "linkmeta/code-repo.html");
  const std::string o = site.Origin();
  Scraped s(site.Url("/quolm/quolmctl"));
  ASSERT_FALSE(s.err) << s.err.message();
  const auto& m = s.doc.metadata;
  EXPECT_EQ(m.quolmgraph.title,
            "quolm/quolmctl: A static website tool with themes, feeds and deployments");
  EXPECT_EQ(m.quolmgraph.description, "A static website tool with themes, feeds and deployments");
  EXPECT_EQ(Text(m.opengraph, "url"), o + "/quolm/quolmctl");  // a site path, resolved
  EXPECT_EQ(Text(m.opengraph, "type"), "object");
  EXPECT_EQ(m.twitter.Size(), 5u);
  EXPECT_EQ(m.quolmlinks.feeds, Strings{o + "/quolm/quolmctl/commits/main.atom"});
  EXPECT_EQ(m.quolmlinks.hrefs.size(), 2u);
  EXPECT_EQ(m.entity.name, "CodeHost");
  // An icon on another host keeps its full address and is not moved to the site's origin.
  EXPECT_EQ(m.entity.favicon_url, "https://assets.codehost-static.example/favicons/favicon.svg");
  ASSERT_EQ(s.doc.media.size(), 2u);
  EXPECT_EQ(s.doc.media[0].description, "CI status");
  EXPECT_EQ(s.doc.media[1].sources[0].width, 1600);
  EXPECT_EQ(s.doc.media[1].sources[0].height, 900);
  EXPECT_EQ(s.doc.media[1].sources[0].mimetype, "image/png");
}

TEST(ScrapeTest, BlogEnginePostWithCommentFeedsAndOEmbed) {
  FixtureSite site;
  site.Page("/", "linkmeta/blog-home.html");
  site.Page("/2026/12/slow-bread/", "linkmeta/blog-post.html");
  site.Page("/wp-json/oembed/1.0/embed", "linkmeta/blog-oembed.json", "application/json");
  const std::string o = site.Origin();
  Scraped s(site.Url("/2026/12/slow-bread/"));
  ASSERT_FALSE(s.err) << s.err.message();
  const auto& m = s.doc.metadata;
  EXPECT_EQ(m.quolmgraph.title, "Slow bread, fast mornings \u2013 Flour & Field");
  EXPECT_EQ(m.quolmgraph.generator, "WordPress 6.7.1");
  // The date appears twice because the image address has no leading slash: it is resolved against
  // the post's directory, /2026/12/slow-bread/, and not against the site root.
  EXPECT_EQ(m.quolmgraph.cover,
            o + "/2026/12/slow-bread/wp-content/uploads/2026/12/loaf-1024x683.jpg");
  // The post's JSON address counts as a feed too, while no comment feed may appear in the list.
  EXPECT_EQ(m.quolmlinks.feeds, (Strings{o + "/feed/", o + "/wp-json/wp/v2/posts/481"}));
  EXPECT_EQ(m.quolmlinks.mentions, Strings{o + "/wp-json/webmention/1.0/endpoint"});
  EXPECT_EQ(m.quolmlinks.identity, Strings{"https://mastodon.social/@flourandfield"});
  EXPECT_EQ(Text(m.oembed, "author_name"), "Mara");
  EXPECT_NE(Text(m.oembed, "html").find("slow-bread/?a=1&b=2"), std::string::npos);
  // The character reference stays as it is: oEmbed values come from JSON and are not decoded as
  // HTML, whereas the page titles are expected with a plain &.
  EXPECT_EQ(Text(m.oembed, "provider_name"), "Flour &amp; Field");
  EXPECT_EQ(m.entity.following_url, o + "/links.opml");
  EXPECT_EQ(m.entity.mentions_url, o + "/wp-json/webmention/1.0/endpoint");
  EXPECT_EQ(m.entity.favicon_url, o + "/wp-content/uploads/2024/01/cropped-icon-192x192.png");
  EXPECT_EQ(m.entity.name, "Flour & Field \u2013 Bread, slowly");
  ASSERT_EQ(s.doc.media.size(), 2u);
  const auto& figure = s.doc.media[0];
  EXPECT_EQ(figure.description, "The finished loaf");
  ASSERT_EQ(figure.sources.size(), 3u);
  EXPECT_EQ(figure.sources[0].width, 1024);
  EXPECT_EQ(figure.sources[1].href, o + "/wp-content/uploads/2026/12/loaf-300x200.jpg");
  EXPECT_EQ(figure.sources[1].width, 300);
  EXPECT_EQ(s.doc.media[1].sources[0].mimetype, "audio/mpeg");
  EXPECT_EQ(s.doc.media[1].description, "Episode 12: shaping");
}

TEST(ScrapeTest, SiteRootsAreFetchedOnceAndReadRecommendations) {
  FixtureSite site;
  site.Page("/", "linkmeta/blog-home.html");
  testing::WebResponse list;
  list.headers.emplace_back("Content-Type", "application/json");
  // The raw string needs its own delimiter j, because the text alert(1)" contains the two
  // characters that would end a plain one.
  list.body = R"j([{"url":"https://friend.example/"},{"url":"javascript:alert(1)"},
                  {"url":"https://friend.example/"},{"url":"http://other.example/blog"}])j";
  site.Route("/.well-known/recommendations.json", list);
  Scraped s(site.Url("/"));
  ASSERT_FALSE(s.err) << s.err.message();
  // Four entries leave two: the javascript: address is dropped, and the repeated friend.example is
  // kept once, at its first place.
  EXPECT_EQ(s.doc.metadata.quolmlinks.recommendations,
            (Strings{"https://friend.example/", "http://other.example/blog"}));
  // When the scraped page is itself the site root, its parsed tree serves as the root document
  // too, without a second download.
  EXPECT_EQ(s.doc.root.root, s.doc.html.root);
  int page_fetches = 0;
  // Each comparison adds 0 or 1. Only "/" is counted, since the request for the recommendations is
  // recorded as well.
  for (const auto& r : site.Requests()) page_fetches += r.path == "/";
  EXPECT_EQ(page_fetches, 1);
}

TEST(ScrapeTest, BadOEmbedJsonAndOtherSchemesStoreNothing) {
  FixtureSite site;
  site.Route("/", testing::WebServer::Html(
                      "<title>x</title><link type='application/json+oembed' href='/o.json'>"));
  testing::WebResponse broken;
  // The JSON string is never closed, so parsing must fail. That may cost only the oEmbed data: the
  // scrape itself still ends without an error.
  broken.body = "{\"title\": \"unterminated";
  site.Route("/o.json", broken);
  Scraped s(site.Url("/"));
  ASSERT_FALSE(s.err);
  EXPECT_TRUE(s.doc.metadata.oembed.IsNull() || s.doc.metadata.oembed.Size() == 0);
  // The log names the address as the page wrote it, without the origin. The parser's own message
  // after it is not compared.
  EXPECT_NE(s.log.str().find("oembed \"/o.json\" json: "), std::string::npos) << s.log.str();

  FixtureSite other;
  other.Route("/", testing::WebServer::Html(
                       "<link type='application/json+oembed' href='file:///etc/passwd'>"));
  Scraped f(other.Url("/"));
  ASSERT_FALSE(f.err);
  EXPECT_TRUE(f.doc.metadata.oembed.IsNull() || f.doc.metadata.oembed.Size() == 0);
  // The attempt is announced but must not complete: the "fetching" line is there, and the check
  // after it wants no "fetched" line for a file: address.
  EXPECT_NE(f.log.str().find("fetching \"file:///etc/passwd\" GET\n"), std::string::npos);
  EXPECT_EQ(f.log.str().find("fetched \"file:"), std::string::npos) << f.log.str();
}

TEST(ScrapeTest, MalformedHugeAndInvalidUtf8PagesScrapeWithoutHarm) {
  FixtureSite site;
  // The title alone is 4 << 20 = 4,194,304 bytes, and the tags after it are left open.
  std::string huge = "<title>Big</title><meta property='og:title' content='" +
                     std::string(4 << 20, 'x') + "'><a href='/a'><div><p>unclosed";
  site.Route("/", testing::WebServer::Html(huge));
  // The bytes ff and fe never occur in UTF-8, and c3 opens a two-byte sequence that the following
  // < cannot continue. The srcset of bare commas and the unclosed [ in the host must not fail the
  // scrape either.
  site.Route("/bad", testing::WebServer::Html("<title>\xff\xfe bad \xc3</title><img src=/i.png"
                                              " srcset=',,, ,'><a href='http://[::1'>x</a>"));
  Scraped big(site.Url("/"));
  ASSERT_FALSE(big.err);
  // The exact size shows that the long value is neither cut nor padded.
  EXPECT_EQ(Text(big.doc.metadata.opengraph, "title").size(), 4u << 20);
  Scraped bad(site.Url("/bad"));
  ASSERT_FALSE(bad.err) << bad.err.message();
  // Each of the three invalid bytes becomes one U+FFFD, and the text between them survives.
  EXPECT_EQ(bad.doc.metadata.quolmgraph.title, "\ufffd\ufffd bad \ufffd");
}

}  // namespace
}  // namespace quolm::linkmeta
