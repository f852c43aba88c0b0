/*
 * These tests check how an Atom feed is written as XML and read back. SampleFeed builds a feed
 * whose text needs escaping; Render turns it into one string, RenderTo hands the same text to a
 * sink in pieces, and Unmarshal parses it again. The expected strings are byte-exact, so a change
 * in field order, indentation or escaping shows up here first. Reading is checked by a round trip,
 * by a feed with foreign elements, by malformed input and by cut-off documents. The last test
 * renders one const feed from several threads without a lock, so Render and InternalLink must not
 * change shared state.
 */
#include "feeds/types/atom/atom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <pugixml.hpp>
#include <thread>

namespace quolm::feeds::types::atom {
namespace {

// The values are picked for their awkward characters: `&` and `<` in the feed title, `&` in the
// self link, double quotes in the entry title, and a line feed in the summary. Several tests
// compare against text or fields derived from this feed, so changing a value here also means
// changing the literal in the first render test.
Atom SampleFeed() {
  Atom feed;
  feed.xmlns = "https://example.org/ns";
  feed.title = "News & <Views>";
  feed.id = "https://example.com/blog";
  feed.links = {{.rel = "alternate", .href = "https://example.com/blog", .type = "text/html"},
                {.rel = "self",
                 .href = "https://example.com/blog/atom.xml?a=1&b=2",
                 .type = "application/atom+xml"}};
  Entry entry;
  entry.title = "Post \"one\"";
  entry.id = "https://example.com/blog/one";
  entry.links = {{.rel = "alternate", .href = "https://example.com/blog/one", .type = "text/html"},
                 {.rel = "enclosure",
                  .href = "https://example.com/a.mp3",
                  .type = "audio/mpeg",
                  .title = "Episode",
                  .length = 1234}};
  entry.published = "2025-05-23T10:00:00Z";
  entry.updated = "2025-05-24T10:00:00+02:00";
  entry.authors = {{.name = "Ann",
                    .uri = "https://example.com/",
                    .username = "ann",
                    .favicon = "https://example.com/f.png",
                    .email = "ann@example.com"}};
  entry.contributors = {{.name = "Bob"}};
  entry.summary = {"html", "<p>Hi\nthere</p>"};
  entry.content = {"html", "<p>Body</p>"};
  // The entry is copied into the list, so its fields have to be set before this point; later
  // changes to the local would not reach the feed.
  feed.entries = {entry};
  feed.updated = "2025-05-24T10:00:00+02:00";
  return feed;
}

TEST(AtomRenderTest, WritesIndentedDocumentInFieldOrder) {
  auto text = SampleFeed().Render();
  ASSERT_TRUE(text.ok()) << text.error().message();
  // Output order is fixed by the renderer, not by the order of assignment: `updated` was set last
  // but comes before the entry. The feed's xmlns value ends up on the quolmgraph prefix, while the
  // default namespace is the Atom one. A double quote becomes `&#34;` and a line feed `&#xA;`.
  // Unset attributes are left out, so only the enclosure has title and length. There is no line
  // break after the closing tag, and TruncatedDocumentsFailCleanly relies on that.
  EXPECT_EQ(*text,
            "<feed xmlns=\"http://www.w3.org/2005/Atom\" "
            "xmlns:quolmgraph=\"https://example.org/ns\">\n"
            "\t<title>News &amp; &lt;Views&gt;</title>\n"
            "\t<id>https://example.com/blog</id>\n"
            "\t<link rel=\"alternate\" href=\"https://example.com/blog\" "
            "type=\"text/html\"></link>\n"
            "\t<link rel=\"self\" href=\"https://example.com/blog/atom.xml?a=1&amp;b=2\" "
            "type=\"application/atom+xml\"></link>\n"
            "\t<updated>2025-05-24T10:00:00+02:00</updated>\n"
            "\t<entry>\n"
            "\t\t<title>Post &#34;one&#34;</title>\n"
            "\t\t<id>https://example.com/blog/one</id>\n"
            "\t\t<link rel=\"alternate\" href=\"https://example.com/blog/one\" "
            "type=\"text/html\"></link>\n"
            "\t\t<link rel=\"enclosure\" href=\"https://example.com/a.mp3\" type=\"audio/mpeg\" "
            "title=\"Episode\" length=\"1234\"></link>\n"
            "\t\t<published>2025-05-23T10:00:00Z</published>\n"
            "\t\t<updated>2025-05-24T10:00:00+02:00</updated>\n"
            "\t\t<author>\n"
            "\t\t\t<name>Ann</name>\n"
            "\t\t\t<uri>https://example.com/</uri>\n"
            "\t\t\t<quolmgraph:username>ann</quolmgraph:username>\n"
            "\t\t\t<quolmgraph:favicon>https://example.com/f.png</quolmgraph:favicon>\n"
            "\t\t\t<email>ann@example.com</email>\n"
            "\t\t</author>\n"
            "\t\t<contributor>\n"
            "\t\t\t<name>Bob</name>\n"
            "\t\t</contributor>\n"
            "\t\t<summary type=\"html\">&lt;p&gt;Hi&#xA;there&lt;/p&gt;</summary>\n"
            "\t\t<content type=\"html\">&lt;p&gt;Body&lt;/p&gt;</content>\n"
            "\t</entry>\n"
            "</feed>");
}

TEST(AtomRenderTest, StreamedTextIsTheRenderedText) {
  const Atom feed = SampleFeed();
  const auto whole = feed.Render();
  ASSERT_TRUE(whole.ok());
  // The sizes cover the limits: 0 must still deliver the whole text, 1 forces many hand-overs, 40
  // cuts inside the document, and 1 << 18 (262144) is far larger than this feed. The joined pieces
  // must be the same for all of them.
  for (size_t chunk : {size_t{0}, size_t{1}, size_t{40}, size_t{1} << 18}) {
    std::string streamed;
    int pieces = 0;
    base::Error err = feed.RenderTo(
        [&](std::string_view piece) {
          streamed += piece;
          ++pieces;
          // A default-constructed Error means success, and an Error tests true only when it holds
          // a failure. Returning one here tells RenderTo to go on.
          return base::Error();
        },
        chunk);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(streamed, *whole) << "chunk " << chunk;
    if (chunk == 1) {
      // This is a lower bound, not an exact count, so the renderer may choose where it splits as
      // long as a tiny chunk size really leads to several calls.
      EXPECT_GT(pieces, 5);
    }
  }
  // The sink's first error ends the hand-over and is returned.
  int calls = 0;
  base::Error err = feed.RenderTo(
      [&](std::string_view) {
        ++calls;
        return base::Error::New("disk full");
      },
      1);
  EXPECT_EQ(err.message(), "disk full");
  // A chunk size of 1 would normally cause many calls, so a count of exactly one proves that
  // nothing more is handed over after the failure.
  EXPECT_EQ(calls, 1);
}

TEST(AtomRenderTest, MinimalFeedKeepsRequiredElementsAndDropsOptionalOnes) {
  Atom feed;
  feed.entries.emplace_back();
  // Only inner_xml is set, which shows two rules at once: the empty name is still written, while
  // empty uri, username, favicon and email are dropped. The raw XML goes out unescaped after the
  // named fields, so it has to be well formed on its own.
  feed.entries[0].authors.push_back({.inner_xml = "<x:extra xmlns:x=\"urn:x\">1</x:extra>"});
  auto text = feed.Render();
  ASSERT_TRUE(text.ok());
  // With no xmlns set, the prefix is bound to kQuolmGraphNamespace. Title, id, published, updated,
  // summary and content appear even when empty, and the last two keep an empty type attribute.
  EXPECT_EQ(*text, "<feed xmlns=\"http://www.w3.org/2005/Atom\" xmlns:quolmgraph=\"" +
                       std::string(kQuolmGraphNamespace) +
                       "\">\n"
                       "\t<title></title>\n"
                       "\t<id></id>\n"
                       "\t<updated></updated>\n"
                       "\t<entry>\n"
                       "\t\t<title></title>\n"
                       "\t\t<id></id>\n"
                       "\t\t<published></published>\n"
                       "\t\t<updated></updated>\n"
                       "\t\t<author>\n"
                       "\t\t\t<name></name>\n"
                       "\t\t\t<x:extra xmlns:x=\"urn:x\">1</x:extra>\n"
                       "\t\t</author>\n"
                       "\t\t<summary type=\"\"></summary>\n"
                       "\t\t<content type=\"\"></content>\n"
                       "\t</entry>\n"
                       "</feed>");
}

// Control characters and broken UTF-8 cannot appear in XML at all; the output must still
// parse, so they become U+FFFD.
TEST(AtomRenderTest, OutputParsesBackWithSameStructureAndText) {
  Atom feed = SampleFeed();
  // 0x07 is valid UTF-8 but not allowed in XML 1.0, and 0xff never occurs in UTF-8, so the two
  // bytes test separate cases. The carriage return matters too: a parser turns a raw one into a
  // line feed, so it survives only when written as a character reference.
  feed.entries[0].title = std::string("bell\x07 and \xff byte ") + "'quoted' \r\t";
  auto text = feed.Render();
  ASSERT_TRUE(text.ok());

  pugi::xml_document doc;
  // parse_ws_pcdata keeps text nodes made only of whitespace, which parse_default would drop. The
  // indentation therefore shows up among the children of the root, and the loop below has to
  // filter for elements.
  ASSERT_TRUE(doc.load_string(text->c_str(), pugi::parse_default | pugi::parse_ws_pcdata));
  pugi::xml_node root = doc.document_element();
  EXPECT_STREQ(root.name(), "feed");
  EXPECT_STREQ(root.attribute("xmlns").value(), "http://www.w3.org/2005/Atom");
  std::vector<std::string> names;
  for (pugi::xml_node child : root.children()) {
    if (child.type() == pugi::node_element) names.push_back(child.name());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"title", "id", "link", "link", "updated", "entry"}));
  EXPECT_STREQ(root.child("title").text().get(), "News & <Views>");
  pugi::xml_node entry = root.child("entry");
  // EF BF BD is U+FFFD in UTF-8. Each bad byte gives exactly one replacement, and the text around
  // it is untouched.
  EXPECT_EQ(std::string(entry.child("title").text().get()),
            "bell\xEF\xBF\xBD and \xEF\xBF\xBD byte 'quoted' \r\t");
  EXPECT_STREQ(entry.child("summary").text().get(), "<p>Hi\nthere</p>");
  EXPECT_STREQ(
      entry.find_child_by_attribute("link", "rel", "enclosure").attribute("length").value(),
      "1234");
  EXPECT_STREQ(entry.child("author").child("quolmgraph:favicon").text().get(),
               "https://example.com/f.png");
  // One element per line, even for text holding line breaks.
  size_t start = 0;
  while (start <= text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string_view line = std::string_view(*text).substr(start, end - start);
    line.remove_prefix(line.find_first_not_of('\t'));
    size_t tags = 0;
    // Counts each `<` that is not followed by `/`, which is the number of opening tags on the
    // line. A line such as `<title>T</title>` gives 1, and a line that starts with a closing tag
    // must give 0. Testing i + 1 against the size keeps the look-ahead inside the line.
    for (size_t i = 0; i + 1 < line.size(); ++i) tags += line[i] == '<' && line[i + 1] != '/';
    EXPECT_EQ(tags, line.find("</") == 0 ? 0u : 1u) << line;
    // On the last line `end` equals the text size, so `start` becomes size + 1 and the loop stops.
    start = end + 1;
  }
}

TEST(AtomReadTest, RenderedFeedReadsBackEqual) {
  const Atom feed = SampleFeed();
  auto text = feed.Render();
  ASSERT_TRUE(text.ok());
  auto read = Atom::Unmarshal(*text);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->xmlns, feed.xmlns);
  EXPECT_EQ(read->title, feed.title);
  EXPECT_EQ(read->links, feed.links);
  ASSERT_EQ(read->entries.size(), 1u);
  const Entry& e = read->entries[0];
  EXPECT_EQ(e.title, feed.entries[0].title);
  EXPECT_EQ(e.links, feed.entries[0].links);
  EXPECT_EQ(e.authors, feed.entries[0].authors);
  EXPECT_EQ(e.contributors, feed.entries[0].contributors);
  EXPECT_EQ(e.summary, feed.entries[0].summary);
  EXPECT_EQ(e.content, feed.entries[0].content);
  EXPECT_EQ(read->updated, feed.updated);
  // Rendering the parsed feed again also covers what was not compared above, such as the ids and
  // the published date: a lost value would change the text.
  auto again = read->Render();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *text);
}

TEST(AtomReadTest, KeepsForeignElementsAndUnknownAuthorContent) {
  // The prefixes q and quolmgraph are bound to the same URI. That `q:username` fills the username
  // field shows that the reader does not depend on the literal prefix.
  const char* kFeed = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"
      xmlns:q="https://example.org/ns" xmlns:quolmgraph="https://example.org/ns">
  <title>T</title>
  <itunes:author>Ann</itunes:author>
  <generator>x</generator>
  <entry>
    <title>E</title>
    <link href="/a"/>
    <itunes:duration>12:00</itunes:duration>
    <author>
      <name>Ann</name>
      <q:username>ann</q:username>
      <itunes:role>host</itunes:role>
    </author>
  </entry>
</feed>)";
  auto read = Atom::Unmarshal(kFeed);
  ASSERT_TRUE(read.ok()) << read.error().message();
  // Elements the model has no field for are kept in document order: first `itunes:author`, then
  // `generator`. The second is in the Atom namespace itself, so being an Atom element is not
  // enough to keep something out of the extensions.
  ASSERT_EQ(read->extensions.size(), 2u);
  EXPECT_EQ(read->extensions.GetItunesMetadata("author")->text, "Ann");
  EXPECT_EQ(read->extensions.items[1].xml_name,
            (xmlns::Name{std::string(kNamespace), "generator"}));
  const Entry& e = read->entries.at(0);
  EXPECT_EQ(e.extensions.GetPropertyString(xmlns::kItunesNamespace, "duration"), "12:00");
  EXPECT_EQ(e.links.at(0).href, "/a");
  const Author& a = e.authors.at(0);
  EXPECT_EQ(a.name, "Ann");
  EXPECT_EQ(a.username, "ann");
  // The fields are not repeated in the raw remainder, so writing the feed again does not
  // duplicate them.
  EXPECT_EQ(a.inner_xml, "<itunes:role>host</itunes:role>");
}

TEST(AtomReadTest, Errors) {
  // Messages are compared in full, so their wording is part of what is tested. The feeds here
  // declare no namespace, yet the third case gets as far as the link's length, so a bare `<feed>`
  // root is accepted. Length is unsigned, which is why -1 is a syntax error.
  const struct {
    const char* xml;
    const char* message;
  } cases[] = {
      {"<rss></rss>", "expected element type <feed> but have <rss>"},
      {"<feed><title>x</feed>", "XML syntax error on line 1: Start-end tags mismatch"},
      {"<feed>\n<entry><link href='x' length='-1'/></entry></feed>",
       "strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {"", "XML syntax error on line 1: No document element found"},
  };
  for (const auto& c : cases) {
    auto read = Atom::Unmarshal(c.xml);
    ASSERT_FALSE(read.ok()) << c.xml;
    EXPECT_EQ(read.error().message(), c.message) << c.xml;
  }
}

}  // namespace
}  // namespace quolm::feeds::types::atom

namespace quolm::feeds::types::atom {
namespace {

TEST(AtomReadTest, TruncatedDocumentsFailCleanly) {
  const std::string xml = *SampleFeed().Render();
  // Tries every proper prefix, from the empty string to the text without its final `>`. All of
  // them must fail, which holds only because Render puts nothing after `</feed>`; with a trailing
  // newline the longest prefix would be a complete document.
  for (size_t n = 0; n < xml.size(); ++n) {
    auto read = Atom::Unmarshal(xml.substr(0, n));
    EXPECT_FALSE(read.ok()) << n;
  }
}

// Feeds are rendered and inspected from many build tasks at once over shared pages.
TEST(AtomRenderTest, ConcurrentUseOfOneDocument) {
  const Atom feed = SampleFeed();
  const std::string want = *feed.Render();
  auto base = base::Url::Parse("https://www.example.com");
  std::vector<std::thread> threads;
  // Worker threads only count mismatches, and the one assertion runs on the main thread after the
  // joins. The counter is atomic because all four threads may raise it.
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (*feed.Render() != want) ++mismatches;
        if (feed.entries[0].InternalLink(*base)->rel != "alternate") ++mismatches;
      }
    });
  }
  // The lambdas capture locals by reference, so the threads have to finish before those locals go
  // out of scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace quolm::feeds::types::atom
