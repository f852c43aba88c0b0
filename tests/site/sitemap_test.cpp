/*
 * Checks the path from pages to sitemap files: SitemapEntries selects and sorts the pages into
 * URLs with times, and SitemapFiles writes those entries as one sitemap.xml or as an index
 * followed by numbered parts. Entries() builds uniform input for the second step alone, so the
 * size limits can be tested to the byte. The XML is also validated by running xmllint on schema
 * files from the fixtures. RobotsTxt is checked on its own.
 */
#include "site/sitemap.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "site/website.h"
#include "support/process.h"

namespace quolm::site {
namespace {

using quolm::testing::RunProcess;
using quolm::testing::TempDir;

// Ends in a slash because SchemaErrors appends the bare schema file name to it.
const std::string kSchemas = std::string(QUOLM_TEST_FIXTURES) + "/sitemaps/";

Website MakeWebsite(const std::string& base_url) {
  Website w;
  w.uri = base::Url{.path = "/site/site.yaml"};
  w.base_url = base_url;
  return w;
}

PagePtr MakePage(std::string path, std::string created_at = "", std::string updated_at = "") {
  auto p = std::make_shared<Page>();
  p->path = std::move(path);
  p->created_at = std::move(created_at);
  p->updated_at = std::move(updated_at);
  return p;
}

// Whether xmllint finds `xml` valid against the schema file; its report otherwise.
std::string SchemaErrors(const std::string& xml, const std::string& schema) {
  // The directory must outlive the xmllint run, which reads the document from disk by path.
  TempDir tmp;
  tmp.Write("file.xml", xml);
  auto r = RunProcess("/usr/bin/xmllint",
                      {"--noout", "--schema", kSchemas + schema, tmp.Join("file.xml")});
  return r.exit_code == 0 ? "" : r.out + r.err;
}

TEST(Sitemap, ListsPublicPagesOncePerUrlInUrlOrderWithTheirLastChange) {
  Website website = MakeWebsite("https://example.com/sub/");
  Pages pages;
  pages.items = {
      MakePage("/blog/post/", "2025-03-01T10:00:00+02:00", "2025-04-02T08:30:00Z"),
      MakePage("/", "2025-01-01T00:00:00Z"),
      MakePage("/plain-date/", "2025-03-04"),
      MakePage("/no-time/", "last tuesday"),
      MakePage("/", "2024-01-01T00:00:00Z"),  // index.md and page.md of one directory
      MakePage("/tags/go"),
      MakePage("/ugly.html", "2025-02-02T02:02:02-07:00"),
      MakePage("/a&b's/", "2025-01-01T00:00:00Z"),
      MakePage(""),
  };
  // Takes any callable, so each call below can set one flag. The page is otherwise fit to be
  // listed, with a path and a valid time, so only that flag can keep it out.
  auto add = [&](auto set) {
    PagePtr p = MakePage("/hidden/", "2025-01-01T00:00:00Z");
    set(*p);
    pages.items.push_back(p);
  };
  add([](Page& p) { p.draft = true; });
  add([](Page& p) { p.unlisted = true; });
  add([](Page& p) { p.redirect = "https://elsewhere.example/"; });

  auto entries = SitemapEntries(website, pages);
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : *entries) got.emplace_back(e.loc, e.lastmod);
  // The update time wins over the creation time, a plain date becomes midnight UTC, and an
  // unreadable time leaves lastmod empty without dropping the page. Of the two pages at "/" one
  // entry remains, with the 2025 time. The page with an empty path is absent. An apostrophe is
  // percent-encoded here, while "&" stays raw until the XML is written.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"https://example.com/sub/", "2025-01-01T00:00:00Z"},
      {"https://example.com/sub/a&b%27s/", "2025-01-01T00:00:00Z"},
      {"https://example.com/sub/blog/post/", "2025-04-02T08:30:00Z"},
      {"https://example.com/sub/no-time/", ""},
      {"https://example.com/sub/plain-date/", "2025-03-04T00:00:00Z"},
      {"https://example.com/sub/tags/go", ""},
      {"https://example.com/sub/ugly.html", "2025-02-02T02:02:02-07:00"},
  };
  EXPECT_EQ(got, want);

  auto files = SitemapFiles(*entries, *base::Url::Parse(website.base_url));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "sitemap.xml");
  // Escaping for XML happens in SitemapFiles: the entry's "&" becomes "&amp;" here, and "%27"
  // passes through unchanged.
  EXPECT_NE(files[0].bytes.find("<loc>https://example.com/sub/a&amp;b%27s/</loc>"),
            std::string::npos)
      << files[0].bytes;
  EXPECT_EQ(SchemaErrors(files[0].bytes, "sitemap.xsd"), "");
}

// None of these gives both a scheme and a host: "//example.com/" lacks the scheme, and the mailto
// address has no host. The message must quote the value as it was given.
TEST(Sitemap, RefusesABaseUrlThatIsNotAbsolute) {
  for (const char* base :
       {"/", "/sub/", "example.com", "//example.com/", "mailto:me@example.com"}) {
    SCOPED_TRACE(base);
    Pages pages;
    pages.items = {MakePage("/")};
    auto entries = SitemapEntries(MakeWebsite(base), pages);
    ASSERT_FALSE(entries.ok());
    EXPECT_EQ(entries.error().message(),
              std::string("site.base_url must be an absolute URL such as https://example.com/ "
                          "for the sitemap, not \"") +
                  base + "\"");
  }
}

// Makes n entries whose names are padded with zeros to path_bytes digits, so 12 becomes
// "00000012". Equal lengths let the byte limits be computed, and the padding keeps text order the
// same as number order. Even entries are dated January 1 and odd ones January 2.
std::vector<SitemapEntry> Entries(size_t n, size_t path_bytes = 8) {
  std::vector<SitemapEntry> out;
  for (size_t i = 0; i < n; ++i) {
    std::string name = std::to_string(i);
    name.insert(0, path_bytes > name.size() ? path_bytes - name.size() : 0, '0');
    out.push_back({"https://example.com/" + name + "/",
                   "2025-01-" + std::string(i % 2 == 0 ? "01" : "02") + "T00:00:00Z"});
  }
  return out;
}

TEST(Sitemap, SplitsIntoAnIndexOfPartsPastEitherLimit) {
  const base::Url base = *base::Url::Parse("https://example.com/");
  struct Case {
    std::string name;
    std::vector<SitemapEntry> entries;
    SitemapLimits limits;
    std::vector<size_t> urls_per_part;  // empty: one sitemap.xml
  };
  // 29 of these bytes are the URL and 20 the time; the rest is tags and white space. Changing the
  // padding or the host in Entries() changes this number.
  const size_t one_entry = 93;  // an <url> line of Entries()
  const size_t frame = 110;     // the XML declaration and the urlset tags
  // Three entries need 110 + 3 * 93 = 389 bytes. A limit of 389 keeps them in one file; 388 leaves
  // room for only two (296 bytes), so the third moves to a second part. With a limit of 10 bytes
  // nothing fits, yet each part still takes one entry, since otherwise the split could not
  // advance.
  const std::vector<Case> cases = {
      {"at the URL limit", Entries(50000), {}, {}},
      {"one URL past it", Entries(50001), {}, {50000, 1}},
      {"small URL limit", Entries(5), {.max_urls = 2}, {2, 2, 1}},
      {"exactly at the byte limit", Entries(3), {.max_bytes = frame + 3 * one_entry}, {}},
      {"one byte short", Entries(3), {.max_bytes = frame + 3 * one_entry - 1}, {2, 1}},
      {"an entry larger than the limit still gets a part", Entries(2), {.max_bytes = 10}, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto files = SitemapFiles(c.entries, base, c.limits);
    if (c.urls_per_part.empty()) {
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(files[0].name, "sitemap.xml");
      EXPECT_LE(files[0].bytes.size(), c.limits.max_bytes);
      continue;
    }
    // One more file than there are parts, because the index comes first; part k of the table is
    // therefore files[k + 1], named with numbers from 1.
    ASSERT_EQ(files.size(), c.urls_per_part.size() + 1);
    EXPECT_EQ(files[0].name, "sitemap.xml");
    size_t listed = 0;
    for (size_t k = 0; k < c.urls_per_part.size(); ++k) {
      const SitemapFile& part = files[k + 1];
      EXPECT_EQ(part.name, "sitemap-" + std::to_string(k + 1) + ".xml");
      size_t urls = 0;
      for (size_t at = part.bytes.find("<url>"); at != std::string::npos;
           at = part.bytes.find("<url>", at + 1)) {
        ++urls;
      }
      EXPECT_EQ(urls, c.urls_per_part[k]);
      // A part with a single URL may exceed the byte limit, as the 10-byte case shows, so only
      // larger parts are held to it.
      if (c.urls_per_part[k] > 1) {
        EXPECT_LE(part.bytes.size(), c.limits.max_bytes);
      }
      listed += urls;
      EXPECT_NE(files[0].bytes.find("<loc>https://example.com/" + part.name + "</loc>"),
                std::string::npos);
    }
    EXPECT_EQ(listed, c.entries.size());
  }
}

TEST(Sitemap, TheIndexNamesEachPartWithItsLatestChange) {
  // Two URLs per part gives entries {0, 1}, {2, 3} and {4}. The first two parts hold an odd entry
  // and so take January 2 as their latest change; the last holds only entry 4, dated January 1.
  auto files =
      SitemapFiles(Entries(5), *base::Url::Parse("https://example.com/docs/"), {.max_urls = 2});
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].bytes,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
            "  <sitemap><loc>https://example.com/docs/sitemap-1.xml</loc>"
            "<lastmod>2025-01-02T00:00:00Z</lastmod></sitemap>\n"
            "  <sitemap><loc>https://example.com/docs/sitemap-2.xml</loc>"
            "<lastmod>2025-01-02T00:00:00Z</lastmod></sitemap>\n"
            "  <sitemap><loc>https://example.com/docs/sitemap-3.xml</loc>"
            "<lastmod>2025-01-01T00:00:00Z</lastmod></sitemap>\n"
            "</sitemapindex>\n");
}

TEST(Sitemap, PartsAndIndexAreValidAgainstTheProtocolSchemas) {
  auto files =
      SitemapFiles(Entries(5), *base::Url::Parse("https://example.com/docs/"), {.max_urls = 2});
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(SchemaErrors(files[0].bytes, "siteindex.xsd"), "");
  // Starts at 1 because files[0] is the index, which follows a different schema.
  for (size_t k = 1; k < files.size(); ++k) {
    EXPECT_EQ(SchemaErrors(files[k].bytes, "sitemap.xsd"), "") << files[k].name;
  }
  // The check is not blind: an index is no sitemap.
  EXPECT_NE(SchemaErrors(files[0].bytes, "sitemap.xsd"), "");
}

TEST(Sitemap, RobotsTxtLetsEveryCrawlerInAndNamesTheSitemap) {
  // An empty Disallow rule forbids nothing, which is how robots.txt grants full access.
  EXPECT_EQ(RobotsTxt("https://example.com/sub/sitemap.xml"),
            "User-agent: *\nDisallow:\n\nSitemap: https://example.com/sub/sitemap.xml\n");
}

}  // namespace
}  // namespace quolm::site
