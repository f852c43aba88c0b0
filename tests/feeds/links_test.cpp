/*
 * These tests fix how links are chosen and classified relative to a site's base URL. IsExternal
 * decides whether a link leaves the site, Link picks one by relation, and InternalLink and
 * ExternalURLs apply such rules to a whole entry. The hosted rewrite turns an author's subdomain
 * into a path on the main host, and InternalLink is expected to apply it when matching hosts. Most
 * cases sit in tables, where a null pointer stands for a missing base or for no result.
 */
#include <gtest/gtest.h>

#include "feeds/types/atom/atom.h"
#include "feeds/types/hosted/hosted.h"

namespace quolm::feeds::types::atom {
namespace {

base::Url U(std::string_view text) {
  auto u = base::Url::Parse(text);
  EXPECT_TRUE(u.ok()) << text;
  return *u;
}

// Turns URLs into text so that a whole list can be compared at once and a mismatch prints
// readably.
std::vector<std::string> Strings(const std::vector<base::Url>& urls) {
  std::vector<std::string> out;
  for (const auto& u : urls) out.push_back(u.String());
  return out;
}

TEST(LinkTest, IsExternal) {
  const struct {
    const char* rel;
    const char* href;
    const char* base;  // nullptr: no base
    bool external;
  } cases[] = {
      {"", "https://other.org/x", "https://example.com", true},
      {"", "https://example.com/x", "https://www.example.com", false},
      {"", "https://www.example.com/x", "https://EXAMPLE.com", false},
      {"", "https://WWW.example.com/x", "https://example.com", true},   // only lower-case www.
      {"", "https://example.com:8080/x", "https://example.com", true},  // the port counts
      {"ShortURL", "https://sho.rt/x", "https://example.com", false},
      {"", "/about", "https://example.com", false},
      {"", "/about", nullptr, false},
      {"", "https://other.org/x", nullptr, true},
      {"", "", "https://example.com", false},
      {"", "%zz", nullptr, false},
  };
  for (const auto& c : cases) {
    Link link{.rel = c.rel, .href = c.href};
    std::optional<base::Url> base;
    // A null base leaves the optional empty, which is a different case from a base that has no
    // matching host.
    if (c.base) base = U(c.base);
    EXPECT_EQ(link.IsExternal(base), c.external)
        << c.href << " against " << (c.base ? c.base : "-");
  }
  EXPECT_FALSE(IsExternal(std::nullopt, std::nullopt));
  EXPECT_FALSE(Link{.href = "%zz"}.URL().has_value());
  // An empty href gives no URL at all, rather than an empty relative one.
  EXPECT_FALSE(Link{}.URL().has_value());
}

TEST(EntryTest, LinkDefaultsToAlternate) {
  Entry e;
  e.links = {{.rel = "related", .href = "r"}, {.href = "plain"}, {.rel = "alternate", .href = "a"}};
  // A link without a rel counts as `alternate`, and the first match wins: `plain` is second in the
  // list and the explicit alternate third, so `plain` is returned.
  EXPECT_EQ(e.Link("alternate")->href, "plain");
  EXPECT_EQ(e.Link("related")->href, "r");
  // Passes if an empty relation finds nothing or finds `plain`; only some other link would fail.
  EXPECT_FALSE(e.Link("").has_value() && e.Link("")->href != "plain");
  EXPECT_FALSE(e.Link("self").has_value());
}

TEST(EntryTest, InternalLinkPasses) {
  const base::Url base = U("https://www.example.com");
  // The rows show the order of preference. A link on the site's host wins wherever it stands in
  // the list; next comes an alternate link, even behind another relation; then whatever is left.
  // Enclosures are not chosen in any of these steps, even on the site's host, and the relation is
  // matched without regard to case, as `Enclosure` shows.
  const struct {
    const char* name;
    std::vector<Link> links;
    const char* want;  // href of the result; nullptr for none
  } cases[] = {
      {"same host wins over earlier links",
       {{.rel = "alternate", .href = "https://other.org/a"},
        {.rel = "related", .href = "https://example.com/p"}},
       "https://example.com/p"},
      {"enclosure on the site host is skipped",
       {{.rel = "enclosure", .href = "https://example.com/a.mp3"},
        {.rel = "related", .href = "https://other.org/x"}},
       "https://other.org/x"},
      {"alternate before other relations",
       {{.rel = "related", .href = "https://other.org/r"}, {.href = "https://other.org/a"}},
       "https://other.org/a"},
      {"only enclosures", {{.rel = "Enclosure", .href = "https://example.com/a.mp3"}}, nullptr},
      {"no links", {}, nullptr},
  };
  for (const auto& c : cases) {
    Entry e;
    e.links = c.links;
    auto got = e.InternalLink(base);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.name;
    } else {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(got->href, c.want) << c.name;
    }
  }
}

TEST(EntryTest, InternalLinkRewritesHostedAuthorSubdomain) {
  Entry e;
  e.links = {{.rel = "alternate", .href = "https://other.org/x"},
             {.rel = "related", .href = "https://ann.medium.com/my-post/", .title = "t"}};
  // The related link matches only after `ann.medium.com/my-post/` has been rewritten to
  // `medium.com/@ann/my-post`; otherwise the alternate link would win. The explicit port 443 on
  // the base does not prevent the match. The result carries the new href but keeps the title.
  auto got = e.InternalLink(U("https://medium.com:443"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->href, "https://medium.com/@ann/my-post");
  EXPECT_EQ(got->title, "t");
}

TEST(EntryTest, ExternalURLsSkipEnclosuresAndSiteLinks) {
  Entry e;
  e.links = {{.rel = "enclosure", .href = "https://cdn.org/a.mp3"},
             {.rel = "alternate", .href = "https://example.com/p"},
             {.rel = "related", .href = "https://other.org/x"},
             {.rel = "shorturl", .href = "https://sho.rt/1"},
             {.rel = "related", .href = "/relative"},
             {.rel = "related", .href = "https://third.net/y"}};
  // With a base, the site's own link and the short link drop out. Without one, both are listed.
  // The enclosure and the relative link are missing either way, and the order of the links is
  // kept.
  EXPECT_EQ(Strings(e.ExternalURLs(U("https://www.example.com"))),
            (std::vector<std::string>{"https://other.org/x", "https://third.net/y"}));
  EXPECT_EQ(Strings(e.ExternalURLs(std::nullopt)),
            (std::vector<std::string>{"https://example.com/p", "https://other.org/x",
                                      "https://sho.rt/1", "https://third.net/y"}));
}

TEST(AtomTest, LinkFallsBackToOrigin) {
  Atom feed;
  feed.links = {{.rel = "self", .href = "https://example.com/atom.xml"}};
  EXPECT_EQ(feed.Link("self")->href, "https://example.com/atom.xml");
  EXPECT_FALSE(feed.Link("alternate").has_value());
  feed.origin = U("https://example.com/blog/post?x=1#f");
  auto origin = feed.Link("alternate");
  ASSERT_TRUE(origin.has_value());
  EXPECT_EQ(origin->rel, "origin");
  EXPECT_EQ(origin->href, "https://example.com/");
}

TEST(HostedTest, RewritesAuthorSubdomains) {
  // A rewrite needs exactly one label in front of `medium.com`, and that label must not be `www`.
  // A path that already starts with `/@` is left alone. The host is matched without regard to
  // case, but the author keeps the original spelling. Port and trailing slash are dropped, query
  // and fragment stay. URLs that do not qualify come back unchanged, including their trailing
  // slash.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://author.medium.com/my-post/", "https://medium.com/@author/my-post"},
      {"https://Author.MEDIUM.com:8443/a/b?q=1#f", "https://medium.com/@Author/a/b?q=1#f"},
      {"https://author.medium.com", "https://medium.com/@author"},
      // The rewritten path is the decoded one; its old encoded form is dropped.
      {"https://author.medium.com/a%2Fb", "https://medium.com/@author/a/b"},
      {"https://www.medium.com/my-post/", "https://www.medium.com/my-post/"},
      {"https://author.medium.com/@other/x", "https://author.medium.com/@other/x"},
      {"https://medium.com/@author/x", "https://medium.com/@author/x"},
      {"https://a.b.medium.com/x", "https://a.b.medium.com/x"},
      {"https://author.medium.org/x", "https://author.medium.org/x"},
      {"https://author.notmedium.com/x", "https://author.notmedium.com/x"},
      {"https://example.com/x", "https://example.com/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hosted::URL(U(c.in)).String(), c.out) << c.in;
  }
}

}  // namespace
}  // namespace quolm::feeds::types::atom
