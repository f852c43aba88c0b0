/*
 * Checks how an XML element becomes a tree of Extension values and how text is escaped for XML.
 * ReadRoot parses a literal document and reads its root; SampleExtensions uses it to build a list
 * of feed elements, which the lookup and attribute tests query by namespace and name. Parse errors
 * are tested on Document directly, because ReadRoot would record a test failure of its own. The
 * escaping test needs no document and compares exact bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "feeds/types/xmlns/extension.h"
#include "feeds/types/xmlns/reader.h"
#include "feeds/types/xmlns/writer.h"

namespace quolm::feeds::types::xmlns {
namespace {

// Uses EXPECT and not ASSERT, since ASSERT returns no value and does not compile in a function
// that returns one. The document is gone once this returns, so the tests rely on an Extension
// holding no pointers into it.
Extension ReadRoot(std::string_view xml) {
  auto doc = Document::Parse(xml);
  EXPECT_TRUE(doc.ok()) << doc.error().message();
  if (!doc.ok()) return {};
  auto ext = ReadExtension(**doc, (*doc)->Root());
  EXPECT_TRUE(ext.ok()) << ext.error().message();
  return ext.ok() ? *ext : Extension{};
}

TEST(ReadExtensionTest, KeepsNamesAttributesTextAndRawInnerXml) {
  // Several parts would mislead a plain search for tags: a tag inside a quoted entity, a closing
  // tag inside a comment, a '>' inside an attribute value and a space before the end of a closing
  // tag.
  const char* kXml =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE r [ <!ENTITY e \"<a>\"> ]>\n"
      "<media:group xmlns:media=\"http://search.yahoo.com/mrss/\" xmlns=\"urn:default\" "
      "media:kind='x' plain=\"1 &amp; 2\" xml:lang=\"en\" other:a=\"b\">"
      "head &lt;<media:content url=\"a.mp4\"/>"
      "<!-- c </media:group> --><![CDATA[<raw>]]>"
      "<thumb   a='>' >t<i xmlns=\"urn:inner\">deep</i></thumb >tail</media:group>";
  const Extension e = ReadRoot(kXml);
  EXPECT_EQ(e.xml_name, (Name{"http://search.yahoo.com/mrss/", "group"}));
  // Namespace declarations are kept as attributes, in document order. An attribute without a
  // prefix gets no namespace, even though a default one is bound; only elements take the default.
  const std::vector<Attr> want_attrs = {
      {{"xmlns", "media"}, "http://search.yahoo.com/mrss/"},
      {{"", "xmlns"}, "urn:default"},
      {{"http://search.yahoo.com/mrss/", "kind"}, "x"},
      {{"", "plain"}, "1 & 2"},
      {{std::string(kXmlNamespace), "lang"}, "en"},
      {{"other", "a"}, "b"},  // an unbound prefix stays as written
  };
  EXPECT_EQ(e.attrs, want_attrs);
  // Text joins the element's own pieces: "head <" from the entity, "<raw>" from the CDATA section
  // and "tail". The comment and the children's "t" and "deep" are left out.
  EXPECT_EQ(e.text, "head <<raw>tail");
  // The inner XML is the source as written, so the entity, the CDATA markers and the odd spacing
  // stay.
  EXPECT_EQ(e.inner_xml,
            "head &lt;<media:content url=\"a.mp4\"/><!-- c </media:group> --><![CDATA[<raw>]]>"
            "<thumb   a='>' >t<i xmlns=\"urn:inner\">deep</i></thumb >tail");
  ASSERT_EQ(e.extensions.size(), 2u);
  EXPECT_EQ(e.extensions.items[0].xml_name, (Name{"http://search.yahoo.com/mrss/", "content"}));
  EXPECT_EQ(e.extensions.items[0].inner_xml, "");
  const Extension& thumb = e.extensions.items[1];
  EXPECT_EQ(thumb.xml_name, (Name{"urn:default", "thumb"}));
  EXPECT_EQ(thumb.inner_xml, "t<i xmlns=\"urn:inner\">deep</i>");
  EXPECT_EQ(thumb.extensions.items.at(0).xml_name, (Name{"urn:inner", "i"}));
  EXPECT_EQ(thumb.extensions.items.at(0).text, "deep");
}

TEST(ReadExtensionTest, InnerXmlUsesOriginalLineEndingsAndLatin1IsConverted) {
  // An XML parser turns CRLF into LF in text, so this holds only if the inner XML is taken from
  // the input and not rebuilt from parsed text.
  EXPECT_EQ(ReadRoot("<a>x\r\n<b/>\r\n</a>").inner_xml, "x\r\n<b/>\r\n");
  // Byte E9 is the Latin-1 letter that UTF-8 writes as C3 A9.
  const Extension latin = ReadRoot("<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xe9</a>");
  EXPECT_EQ(latin.text, "caf\xC3\xA9");
}

// Opens all the elements before closing them: a depth of 2 gives "<a><a></a></a>".
std::string Nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<a>";
  for (int i = 0; i < depth; ++i) s += "</a>";
  return s;
}

TEST(DocumentTest, Errors) {
  const struct {
    std::string xml;
    std::string message;
  } cases[] = {
      {"<a>\n<b>\n</a>", "XML syntax error on line 3: Start-end tags mismatch"},
      {"<?xml version='1.0' encoding='UTF-16'?><a/>",
       "xml: encoding \"UTF-16\" declared but not supported"},
      {Nested(1001), "XML syntax error on line 1: elements nested deeper than 1000 levels"},
  };
  for (const auto& c : cases) {
    auto doc = Document::Parse(c.xml);
    // Only the first 40 characters are printed, as the deepest case is 7007 bytes long.
    ASSERT_FALSE(doc.ok()) << c.xml.substr(0, 40);
    EXPECT_EQ(doc.error().message(), c.message);
  }
  // The limit is inclusive: 1000 levels pass, 1001 fail.
  EXPECT_TRUE(Document::Parse(Nested(1000)).ok());
}

// The order of the children matters to the lookups: the first category has no child, the second
// has one. The result is the channel's list of children, so a path starts below the channel.
Extensions SampleExtensions() {
  const Extension channel = ReadRoot(
      "<channel xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\" "
      "xmlns:podcast=\"https://podcastindex.org/namespace/1.0\" "
      "xmlns:googleplay=\"http://www.google.com/schemas/play-podcasts/1.0\" "
      "xmlns:media=\"http://search.yahoo.com/mrss/\" "
      "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
      "<itunes:category text=\"Arts\"/>"
      "<itunes:category text=\"Tech\"><itunes:category text=\"Gadgets\"/></itunes:category>"
      "<itunes:owner><itunes:name>Ann</itunes:name></itunes:owner>"
      "<podcast:locked>yes</podcast:locked>"
      "<googleplay:author>G</googleplay:author>"
      "<media:content URL=\"v.mp4\" fileSize=\"12\" bad=\"12px\"/>"
      "<content:encoded>&lt;p&gt;</content:encoded>"
      "<dc:creator>D</dc:creator>"
      "</channel>");
  return channel.extensions;
}

TEST(ExtensionsTest, PropertyLookups) {
  const Extensions list = SampleExtensions();
  // The first match is taken even when a later sibling would have the requested child.
  EXPECT_EQ(list.GetProperty(kItunesNamespace, {"category"})->GetAttribute("text"), "Arts");
  EXPECT_EQ(list.GetProperty(kItunesNamespace, {"category", "category"}), nullptr);
  // An element without text of its own and a missing element both give an empty string;
  // GetProperty or HasProperty tells them apart.
  EXPECT_EQ(list.GetPropertyString("HTTP://WWW.ITUNES.COM/DTDS/PODCAST-1.0.DTD", {"OWNER"}), "");
  EXPECT_EQ(list.GetProperty(kItunesNamespace, {"Owner", "name"})->text, "Ann");
  EXPECT_EQ(list.GetProperty(kItunesNamespace, {}), nullptr);
  // With an empty path, HasProperty asks whether the namespace occurs at all, while GetProperty
  // has no element to name and gives null.
  EXPECT_TRUE(list.HasProperty(kDublinCoreNamespace, {}));
  EXPECT_FALSE(list.HasProperty("urn:none", {}));
  EXPECT_TRUE(list.HasProperty(kItunesNamespace, {"owner", "name"}));
  EXPECT_FALSE(list.HasProperty(kItunesNamespace, {"owner", "email"}));
  EXPECT_EQ(list.GetPropertyString(kItunesNamespace, "missing"), "");

  EXPECT_EQ(list.GetItunesMetadata("owner")->extensions.size(), 1u);
  EXPECT_EQ(list.GetPodcastIndexMetadata("locked")->text, "yes");
  EXPECT_EQ(list.GetGooglePlayMetadata("author")->text, "G");
  EXPECT_NE(list.GetYahooMediaRSSMetadata("content"), nullptr);
  EXPECT_EQ(list.GetRSSContentMetadata("encoded")->text, "<p>");
  EXPECT_EQ(list.GetDublinCoreMetadata("creator")->text, "D");
  EXPECT_EQ(list.GetDublinCoreMetadata("encoded"), nullptr);
}

TEST(ExtensionTest, Attributes) {
  const Extensions list = SampleExtensions();
  // The reference points into the list, so the list is held in a local that outlives it.
  const Extension& media = *list.GetYahooMediaRSSMetadata("content");
  EXPECT_TRUE(media.HasAttribute("url"));
  EXPECT_EQ(media.GetAttribute("FILESIZE"), "12");
  EXPECT_EQ(media.GetAttribute("missing"), "");
  EXPECT_EQ(*media.GetAttributeInt("filesize"), 12);
  // A missing attribute reads as an empty string, and the error is that of parsing one.
  auto missing = media.GetAttributeInt("length");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "strconv.Atoi: parsing \"\": invalid syntax");
  EXPECT_FALSE(media.GetAttributeInt("bad").ok());
}

TEST(AppendEscapedTest, EscapesMarkupAndReplacesWhatXmlCannotHold) {
  const std::string kBad = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  // The explicit length of 9 keeps the text after the NUL, where a plain literal would end.
  // Literals are split after \xFF and \xBE so that the next letter cannot join the hex escape.
  // U+FFFE and U+FFFF are well-formed UTF-8 but not allowed in XML, so each becomes one
  // replacement character.
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"<p class=\"a\">Tom & Jerry's</p>",
       "&lt;p class=&#34;a&#34;&gt;Tom &amp; Jerry&#39;s&lt;/p&gt;"},
      {"a\tb\nc\rd", "a&#x9;b&#xA;c&#xD;d"},
      {std::string("nul\0bell\a", 9) + "\x7f", "nul" + kBad + "bell" + kBad + "\x7f"},
      {"\xC3\xA9t\xC3\xA9 \xF0\x9D\x84\x9E", "\xC3\xA9t\xC3\xA9 \xF0\x9D\x84\x9E"},
      {"a\xFF"
       "b\xC3",
       "a" + kBad + "b" + kBad},
      {"\xEF\xBF\xBE"
       "x\xEF\xBF\xBF",
       kBad + "x" + kBad},
      {"&&", "&amp;&amp;"},
  };
  for (const Case& c : cases) {
    // Starting from a non-empty string shows that the output is appended and does not overwrite.
    std::string out = "prefix:";
    AppendEscaped(out, c.in);
    EXPECT_EQ(out, "prefix:" + c.out) << c.in;
  }
}

}  // namespace
}  // namespace quolm::feeds::types::xmlns
