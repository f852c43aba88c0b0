/*
 * These tests cover reading, writing, validating and exporting OPML subscription lists, together
 * with their date formats. Unmarshal fills an OPML object from XML, MarshalIndent writes it back
 * as XML, and ToJSON gives a second form that is also used to compare two documents. Unlike the
 * Atom reader, Unmarshal works on an existing object and returns an Error, so the tests also check
 * that a failed read keeps the old content. ParseDate takes the current time as an argument, which
 * makes its fallback result predictable.
 */
#include "feeds/types/opml/opml.h"

#include <gtest/gtest.h>

#include "support/e2e.h"

namespace quolm::feeds::types::opml {
namespace {

TEST(OPMLTest, UnmarshalReadsTheModel) {
  OPML doc;
  ASSERT_TRUE(doc.Unmarshal(quolm::testing::ReadFixture("opml/subscriptions.opml")).ok());
  EXPECT_EQ(doc.version, "1.0");
  // The first part of the name is the namespace, empty here because the root element has none.
  EXPECT_EQ(doc.xml_name, (xmlns::Name{"", "opml"}));
  EXPECT_EQ(doc.head.title, "Subscriptions");
  EXPECT_EQ(doc.head.owner_name, "Ann");
  EXPECT_EQ(doc.head.date_created, "Tue, 10 Jun 2003 04:00:00 GMT");
  // Foreign elements in the head, like foreign data on an outline, are looked up by namespace URI
  // and local name, not by prefix.
  EXPECT_EQ(doc.head.extensions.GetPropertyString("urn:x", "note"), "kept");
  ASSERT_EQ(doc.body.outlines.size(), 2u);
  const Outline& tech = doc.body.outlines[0];
  EXPECT_TRUE(tech.is_comment);
  EXPECT_EQ(tech.extensions.GetPropertyString("urn:x", "meta"), "m");
  ASSERT_EQ(tech.outlines.size(), 1u);
  EXPECT_EQ(tech.outlines[0].text, "Blog & more");
  EXPECT_EQ(tech.outlines[0].xml_url, "https://a.org/feed");
  EXPECT_TRUE(tech.outlines[0].is_breakpoint);
  EXPECT_EQ(doc.body.outlines[1].audio_url, "https://a.org/a.mp3");
}

TEST(OPMLTest, MarshalIndentDefaultsVersionAndRoundTrips) {
  OPML doc;
  doc.head.title = "T <1>";
  doc.body.outlines.push_back({.text = "a", .xml_url = "https://a.org/feed?x=1&y=2"});
  doc.body.outlines[0].outlines.push_back({.text = "child", .is_comment = true});
  // An outline with nothing set still has to be written with an empty text attribute, whereas the
  // other attributes appear only when set.
  doc.body.outlines.push_back({});
  auto xml = doc.MarshalIndent("", "  ");
  ASSERT_TRUE(xml.ok());
  // MarshalIndent fills the missing version in on the document itself, not just in the output, so
  // the call changes the object.
  EXPECT_EQ(doc.version, "2.0");
  EXPECT_EQ(*xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<opml version=\"2.0\">\n"
            "  <head>\n"
            "    <title>T &lt;1&gt;</title>\n"
            "  </head>\n"
            "  <body>\n"
            "    <outline text=\"a\" xmlUrl=\"https://a.org/feed?x=1&amp;y=2\">\n"
            "      <outline text=\"child\" isComment=\"true\"></outline>\n"
            "    </outline>\n"
            "    <outline text=\"\"></outline>\n"
            "  </body>\n"
            "</opml>");

  // The prefix starts every line except the XML declaration, and indentation is added after it.
  // Empty head and body are written as a start and end tag on one line.
  auto prefixed = OPML{}.MarshalIndent("> ", "\t");
  ASSERT_TRUE(prefixed.ok());
  EXPECT_EQ(*prefixed,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "> <opml version=\"2.0\">\n"
            "> \t<head></head>\n"
            "> \t<body></body>\n"
            "> </opml>");

  OPML read;
  ASSERT_TRUE(read.Unmarshal(*xml).ok());
  // The text read back must render to the same bytes, so neither reading nor writing may lose or
  // reorder anything in this document.
  auto again = read.MarshalIndent("", "  ");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *xml);

  OPML full;
  ASSERT_TRUE(full.Unmarshal(quolm::testing::ReadFixture("opml/subscriptions.opml")).ok());
  auto full_xml = full.MarshalIndent("", "\t");
  OPML full_again;
  ASSERT_TRUE(full_again.Unmarshal(*full_xml).ok());
  // Comparing the JSON forms checks that the two parsed documents agree, whatever the layout of
  // the XML they were read from.
  EXPECT_EQ(*full_again.ToJSON(), *full.ToJSON());
}

TEST(OPMLTest, UnmarshalErrorsLeaveTheDocumentUnchanged) {
  const struct {
    const char* xml;
    const char* message;
  } cases[] = {
      {"<rss/>", "expected element type <opml> but have <rss>"},
      {"<opml><body><outline text='a' isComment='yes'/></body></opml>",
       "strconv.ParseBool: parsing \"yes\": invalid syntax"},
      {"<opml><body>", "XML syntax error on line 1: Start-end tags mismatch"},
  };
  for (const auto& c : cases) {
    OPML doc;
    // The title is set before the failing read and checked after it. Unmarshal therefore must not
    // clear or overwrite the document until the whole input has proved good.
    doc.head.title = "before";
    base::Error err = doc.Unmarshal(c.xml);
    ASSERT_TRUE(err) << c.xml;
    EXPECT_EQ(err.message(), c.message);
    EXPECT_EQ(doc.head.title, "before");
  }
}

TEST(OPMLTest, JSONForm) {
  OPML doc;
  ASSERT_TRUE(
      doc.Unmarshal("<opml xmlns='urn:o' version='2.0'><head><ownerId>u</ownerId>"
                    "<dateModified>m</dateModified></head><body>"
                    "<outline text='a' isComment='false'><outline text='&lt;b&gt;'/></outline>"
                    "</body></opml>")
          .ok());
  EXPECT_EQ(*doc.ToJSON(),
            R"({"body":{"outlines":[{"outlines":[{"text":"\u003cb\u003e"}],"text":"a"}]},)"
            R"("head":{"date_modified":"m","owner_id":"u"},)"
            R"("opml":{"Local":"opml","Space":"urn:o"},"version":"2.0"})");
  // For an empty document the body still has an `outlines` array and the head is an empty object,
  // while the unset version is left out. The root name defaults to `opml` without a namespace.
  EXPECT_EQ(*OPML{}.ToJSONIndented("", "\t"),
            "{\n\t\"body\": {\n\t\t\"outlines\": []\n\t},\n\t\"head\": {},\n"
            "\t\"opml\": {\n\t\t\"Local\": \"opml\",\n\t\t\"Space\": \"\"\n\t}\n}");
}

TEST(OPMLTest, Validate) {
  OPML doc;
  EXPECT_TRUE(doc.Validate().ok());
  doc.body.outlines = {{.text = "a"}, {.text = ""}};
  EXPECT_EQ(doc.Validate().message(), "outline.text is required");
  doc.body.outlines[1].text = "b";
  doc.body.outlines[1].outlines.push_back({});
  // The nested outline has no text, yet the document passes: the document check covers only the
  // outlines directly under the body. A document without outlines is valid too.
  EXPECT_TRUE(doc.Validate().ok());
  EXPECT_EQ(Outline{}.Validate().message(), "outline.text is required");
}

TEST(OPMLTest, Dates) {
  // A fixed time makes it possible to check that the fallback is exactly the value passed in.
  const base::Time now = base::UnixTime(1700000000);
  // The accepted forms are a two-digit year without seconds or a four-digit year with seconds,
  // each with or without a weekday and with a zone name or a numeric offset. The offset is kept
  // rather than converted: 04:00 +0200 stays 04:00:00+02:00. An offset of -0000 comes out as Z.
  const struct {
    const char* text;
    const char* rfc3339;  // nullptr: fails
  } cases[] = {
      {"Tue, 10 Jun 03 04:00 GMT", "2003-06-10T04:00:00Z"},
      {"10 Jun 03 04:00 UTC", "2003-06-10T04:00:00Z"},
      {"Tue, 10 Jun 03 04:00 +0200", "2003-06-10T04:00:00+02:00"},
      {"10 Jun 03 04:00 -0700", "2003-06-10T04:00:00-07:00"},
      {"Tue, 10 Jun 2003 04:00:00 GMT", "2003-06-10T04:00:00Z"},
      {"10 Jun 2003 04:00:00 GMT", "2003-06-10T04:00:00Z"},
      {"Tue, 10 Jun 2003 04:00:00 +0530", "2003-06-10T04:00:00+05:30"},
      {"10 Jun 2003 04:00:00 -0000", "2003-06-10T04:00:00Z"},
      {"2003-06-10", nullptr},
      {"Tue, 1 Jun 2003 04:00:00 GMT", nullptr},  // the day has two digits
  };
  for (const auto& c : cases) {
    const ParsedDate d = ParseDate(c.text, now);
    if (c.rfc3339 == nullptr) {
      EXPECT_EQ(d.error.message(), std::string("failed to parse date: ") + c.text);
      // A failed parse still returns a usable time, the one passed in, so the error is the only
      // sign that the text was bad.
      EXPECT_TRUE(base::SameInstant(d.time, now)) << c.text;
    } else {
      ASSERT_TRUE(d.error.ok()) << c.text << ": " << d.error.message();
      EXPECT_EQ(base::FormatRfc3339(d.time), c.rfc3339) << c.text;
    }
  }
  // A missing date is not an error. It gives the passed time, just as a failure does, but with an
  // empty error.
  const ParsedDate empty = ParseDate("", now);
  EXPECT_TRUE(empty.error.ok());
  EXPECT_TRUE(base::SameInstant(empty.time, now));

  OPML doc;
  doc.head.date_created = "Tue, 10 Jun 2003 04:00:00 GMT";
  doc.head.date_modified = "2003-06-10";
  EXPECT_EQ(base::FormatRfc3339(doc.DateCreated().time), "2003-06-10T04:00:00Z");
  EXPECT_EQ(doc.DateModified().error.message(), "failed to parse date: 2003-06-10");
}

}  // namespace
}  // namespace quolm::feeds::types::opml

namespace quolm::feeds::types::opml {
namespace {

// Every cut of a document either reads or fails with a message; none may crash or hang.
TEST(OPMLTest, TruncatedDocumentsFailCleanly) {
  const std::string xml = quolm::testing::ReadFixture("opml/subscriptions.opml");
  // Unlike the matching Atom test, this loop does not demand a failure for each cut, because a cut
  // that removes only whitespace after the closing tag would leave a complete document. What it
  // requires is that an error carries a message.
  for (size_t n = 0; n < xml.size(); ++n) {
    OPML doc;
    base::Error err = doc.Unmarshal(xml.substr(0, n));
    if (err) {
      EXPECT_FALSE(err.message().empty());
    }
  }
}

}  // namespace
}  // namespace quolm::feeds::types::opml
