// Converting whole documents: front matter, summaries, heading IDs, mentions merged into
// tags, word counts and the template data a document yields.
#include "markdown/quolmmark.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/json.h"

namespace quolm::markdown {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the usual sequence, New and then Parse, and returns the document by value. The check is an
// EXPECT because ASSERT can only be used in functions returning void; after a failed parse the
// caller's own checks therefore still run on whatever the document holds.
QuolmMark Convert(std::string_view source,
                  std::shared_ptr<const QuolmMarkConfig> config = nullptr) {
  QuolmMark mark = New(std::move(config));
  base::Error error = mark.Parse(source);
  EXPECT_FALSE(error) << error.message();
  return mark;
}

// Turns a list into text items for comparison. A null pointer, a value that is no list and a list
// without items all give an empty vector, so a missing key shows as a plain mismatch with the
// expected names. ToText lets numbers take part: the integer 7 compares as "7".
std::vector<std::string> Strings(const data::Value* value) {
  std::vector<std::string> out;
  if (!value || !value->IsList() || !value->AsList().items) return out;
  for (const data::Value& item : *value->AsList().items) out.push_back(data::ToText(item));
  return out;
}

using Names = std::vector<std::string>;

TEST(FrontMatter, IsReadAndRemovedFromTheBody) {
  QuolmMark mark = Convert("---\ntitle: Hello\ncount: 3\n---\n# Body\n");
  EXPECT_EQ(data::ToText(*mark.front_matter.Find("title")), "Hello");
  // The unquoted 3 keeps its YAML type and is not flattened to text.
  EXPECT_TRUE(mark.front_matter.Find("count")->IsInt());
  EXPECT_EQ(mark.content, "<h1 id=\"body\">Body</h1>\n");
}

TEST(FrontMatter, AbsentGivesEmptyMapAndContentOnly) {
  QuolmMark mark = Convert("Just text here.\n");
  EXPECT_EQ(mark.front_matter.Size(), 0u);
  data::TemplateData data = mark.TemplateData();
  // Keys with nothing to report, such as summary, more, tags and mentions, are left out instead of
  // being stored empty.
  EXPECT_EQ(data.Size(), 2u);  // content and wordcount
  EXPECT_EQ(data::ToText(*data.Find("content")), "<p>Just text here.</p>\n");
  EXPECT_EQ(data.Find("wordcount")->AsInt(), 3);
}

TEST(FrontMatter, InvalidYamlStaysAsTextWithTheErrorInAComment) {
  QuolmMark mark = Convert("---\ntitle: [unclosed\n---\nBody\n");
  EXPECT_EQ(mark.front_matter.Size(), 0u);
  // When the YAML between the delimiters fails to parse, the delimiter lines go but the text comes
  // out raw ahead of the body. Only the start of the comment is compared, which keeps the test
  // independent of the parser's wording.
  EXPECT_THAT(mark.content, StartsWith("title: [unclosed\n<!-- yaml"));
  EXPECT_THAT(mark.content, HasSubstr(" -->\n<p>Body</p>\n"));
}

TEST(FrontMatter, NonStringKeysBecomeTheirTextForm) {
  // YAML reads 1 and 3 as integers and the key true as a boolean, while the maps here are looked
  // up by string. The conversion has to reach nested maps too, including one inside a list.
  QuolmMark mark = Convert("---\nscores:\n  1: one\n  2: two\ntrue: yes\nlist:\n  - {3: x}\n---\n");
  const data::Value* scores = mark.front_matter.Find("scores");
  ASSERT_TRUE(scores && scores->IsMap());
  EXPECT_EQ(data::ToText(*scores->AsMap().Find("1")), "one");
  EXPECT_EQ(data::ToText(*scores->AsMap().Find("2")), "two");
  EXPECT_NE(mark.front_matter.Find("true"), nullptr);
  // This reference points into the list held by mark.front_matter, so the document must stay alive
  // while it is used.
  const data::Value& first = (*mark.front_matter.Find("list")->AsList().items)[0];
  ASSERT_TRUE(first.IsMap());
  EXPECT_NE(first.AsMap().Find("3"), nullptr);
}

TEST(FrontMatter, DelimiterRules) {
  struct Case {
    std::string source;
    bool has_front_matter;
  };
  // Finding the key "a" tells whether the block was read as front matter. In the first case five
  // hyphens open the block and three close it, so the two lines need not be equally long.
  const Case cases[] = {
      {"-----\na: 1\n---\n", true},             // any run of at least three hyphens
      {"---  \r\na: 1\r\n---\r\nx\r\n", true},  // trailing white space and CRLF
      {"\n---\na: 1\n---\n", false},            // only the very first line opens it
      {"--\na: 1\n--\n", false},
      // No closing line: the hyphens are a thematic break and the text is kept.
      {"---\nJust a story.\n", false},
      {"---\na: 1\n", false},
  };
  for (const Case& c : cases) {
    QuolmMark mark = Convert(c.source);
    EXPECT_EQ(mark.front_matter.Find("a") != nullptr, c.has_front_matter) << c.source;
  }
  // A missing key alone would also pass if the text had been swallowed, so the body is checked as
  // well.
  EXPECT_THAT(Convert("---\nJust a story.\n").content, HasSubstr("Just a story."));
}

// A list is valid YAML but has no keys. Unlike a block that fails to parse, it disappears from the
// body without leaving text or a comment.
TEST(FrontMatter, NonMapValueGivesEmptyMap) {
  QuolmMark mark = Convert("---\n- a\n- b\n---\ntext\n");
  EXPECT_EQ(mark.front_matter.Size(), 0u);
  EXPECT_EQ(mark.content, "<p>text</p>\n");
}

TEST(TemplateData, DocumentKeysReplaceFrontMatterKeys) {
  data::TemplateData data =
      *UnmarshalTemplateData("---\ncontent: x\nsummary: s\nwordcount: 99\n---\none two\n");
  EXPECT_EQ(data::ToText(*data.Find("content")), "<p>one two</p>\n");
  EXPECT_EQ(data::ToText(*data.Find("summary")), "s");  // no marker: front matter's stays
  // The count of "one two" wins over the 99 given in the front matter.
  EXPECT_EQ(data.Find("wordcount")->AsInt(), 2);
}

// White space around the word may be missing, a single space, or line breaks and tabs.
TEST(Summary, MarkerVariantsSplitTheContent) {
  const std::string markers[] = {"<!--more-->", "<!-- more -->", "<!--\n  more\n\t-->"};
  for (const std::string& marker : markers) {
    QuolmMark mark = Convert("First.\n\n" + marker + "\n\nSecond.\n");
    EXPECT_EQ(mark.summary, "<p>First.</p>\n") << marker;
    // The marker lands in neither half. The newline that ended its line stays behind and so opens
    // the second half.
    EXPECT_EQ(mark.more, "\n<p>Second.</p>\n") << marker;
    data::TemplateData data = mark.TemplateData();
    EXPECT_NE(data.Find("summary"), nullptr);
    EXPECT_NE(data.Find("more"), nullptr);
  }
}

// The match is case-sensitive, and inside a fenced block the marker is code to display, not an
// HTML comment.
TEST(Summary, CapitalsAndCodeBlocksDoNotSplit) {
  for (const char* source : {"a\n\n<!--MORE-->\n\nb\n", "```\n<!--more-->\n```\n"}) {
    QuolmMark mark = Convert(source);
    EXPECT_EQ(mark.summary, "") << source;
    EXPECT_EQ(mark.more, "") << source;
    EXPECT_EQ(mark.TemplateData().Find("summary"), nullptr);
  }
}

// SummarizeContent works on rendered HTML, so no Parse is needed here. The cut is purely textual:
// tags are neither closed nor reopened, which leaves the summary with an open paragraph and the
// rest with a stray closing tag. The full content keeps its marker.
TEST(Summary, InlineMarkerSplitsInsideTheParagraph) {
  QuolmMark mark = New();
  mark.SummarizeContent("<p>a <!-- more --> b</p>");
  EXPECT_EQ(mark.content, "<p>a <!-- more --> b</p>");
  EXPECT_EQ(mark.summary, "<p>a ");
  EXPECT_EQ(mark.more, " b</p>");
}

// Letters are lower-cased, spaces and underscores become hyphens, and other punctuation and
// non-ASCII letters are dropped. Runs of hyphens are not collapsed, so " - " gives three. A
// heading with nothing left falls back to "heading", and repeats get -1, -2 and so on.
TEST(HeadingIds, FollowTheTextRuleAndStayUnique) {
  QuolmMark mark = Convert(
      "# Intro\n\n## Intro\n\n## Intro\n\n### Ünïcode\n\n# !!!\n\n"
      "# Hello_World - Again\n\n## *Emph* `code`\n");
  EXPECT_EQ(mark.content,
            "<h1 id=\"intro\">Intro</h1>\n"
            "<h2 id=\"intro-1\">Intro</h2>\n"
            "<h2 id=\"intro-2\">Intro</h2>\n"
            "<h3 id=\"ncode\">Ünïcode</h3>\n"
            "<h1 id=\"heading\">!!!</h1>\n"
            "<h1 id=\"hello-world---again\">Hello_World - Again</h1>\n"
            "<h2 id=\"emph-code\"><em>Emph</em> <code>code</code></h2>\n");
}

// An explicit ID is reserved like a generated one, so the later "Custom" heading becomes custom-1.
// Braces that do not hold valid attributes stay in the heading as text.
TEST(HeadingIds, AttributeSyntaxTakesPrecedence) {
  QuolmMark mark = Convert(
      "# Title {#custom .big .red data-x=1 title=\"a b\"}\n\n"
      "Setext {#set}\n======\n\n"
      "## Custom\n\n"
      "## Not attrs {oops}\n");
  EXPECT_EQ(mark.content,
            "<h1 id=\"custom\" class=\"big red\" data-x=\"1\" title=\"a b\">Title</h1>\n"
            "<h1 id=\"set\">Setext</h1>\n"
            "<h2 id=\"custom-1\">Custom</h2>\n"
            "<h2 id=\"not-attrs-oops\">Not attrs {oops}</h2>\n");
  // The "#custom" of the attribute block is no hashtag.
  EXPECT_TRUE(mark.mentions.empty());
}

TEST(Tags, HashtagsMergeSortedIntoListTags) {
  data::TemplateData data = *UnmarshalTemplateData("---\ntags: [b, a]\n---\n#a and #c\n");
  // "a" occurs in both the front matter and the body but is listed once, while the mentions below
  // hold only what the body contributed.
  EXPECT_EQ(Strings(data.Find("tags")), (Names{"a", "b", "c"}));
  const data::Value* mentions = data.Find("mentions");
  ASSERT_TRUE(mentions && mentions->IsMap());
  EXPECT_EQ(Strings(mentions->AsMap().Find("hashtag")), (Names{"a", "c"}));
}

// A scalar cannot be merged with hashtags, so "solo" gives way to the list holding x. Without
// mentions the merge step leaves tags alone, and both the scalar and the integer items keep their
// types.
TEST(Tags, ScalarTagsAreDroppedOnlyWhenThereAreMentions) {
  data::TemplateData with = *UnmarshalTemplateData("---\ntags: solo\n---\nSee #x\n");
  EXPECT_EQ(Strings(with.Find("tags")), (Names{"x"}));
  data::TemplateData without = *UnmarshalTemplateData("---\ntags: solo\n---\nNothing\n");
  EXPECT_EQ(data::ToText(*without.Find("tags")), "solo");
  data::TemplateData numbers = *UnmarshalTemplateData("---\ntags: [3, 1]\n---\nNothing\n");
  EXPECT_TRUE((*numbers.Find("tags")->AsList().items)[0].IsInt());  // untouched
}

TEST(Tags, EntityMentionAloneStillSortsTagsAndKeepsCase) {
  data::TemplateData data =
      *UnmarshalTemplateData("---\ntags: [z, a, 7]\n---\nThanks @Example.COM. #Travel #travel\n");
  // The order is by byte value: digits, then capitals, then lower case. Travel and travel differ
  // in case and therefore both stay. In the entity below, the full stop ending the sentence is not
  // part of the name.
  EXPECT_EQ(Strings(data.Find("tags")), (Names{"7", "Travel", "a", "travel", "z"}));
  EXPECT_EQ(Strings(data.Find("mentions")->AsMap().Find("entity")), (Names{"Example.COM"}));
}

TEST(Content, RawHtmlAndScriptsAreKept) {
  QuolmMark mark = Convert("<script>alert(1)</script>\n\nText <b onclick=\"x()\">b</b>\n");
  EXPECT_EQ(mark.content, "<script>alert(1)</script>\n<p>Text <b onclick=\"x()\">b</b></p>\n");
  // Only "Text" and "b" count as words; the script's code and the attributes do not.
  EXPECT_EQ(mark.word_count, 2);
  EXPECT_EQ(Convert("[a](javascript:alert(1))\n").content,
            "<p><a href=\"javascript:alert(1)\">a</a></p>\n");
}

// Quotes are escaped for HTML but not curled, and a single newline stays a newline without a br
// element.
TEST(Content, NoTypographyNoHardBreaks) {
  EXPECT_EQ(Convert("\"quotes\" -- dashes...\nnext line\n").content,
            "<p>&quot;quotes&quot; -- dashes...\nnext line</p>\n");
}

// Empty means unset here, so an empty suffix cannot be used to ask for links without one.
TEST(Config, ResolveFillsEmptyValuesAndIgnoresAbsentConfig) {
  QuolmMarkConfig config;
  config.mentions.href_prefix = "";
  config.mentions.href_suffix = "";
  config.Resolve();
  EXPECT_EQ(config.mentions.href_prefix, "/tags/");
  EXPECT_EQ(config.mentions.href_suffix, "/");
  // A null config is accepted and nothing happens.
  Resolve(nullptr);
  EXPECT_EQ(New().config, DefaultQuolmMarkConfig());
}

TEST(Config, FromValueReadsMentionsAndRejectsWrongKinds) {
  base::Result<data::TemplateData> settings =
      data::UnmarshalJSON(R"({"mentions": {"href_prefix": "/topics/", "href_suffix": ""}})");
  ASSERT_TRUE(settings.ok());
  base::Result<QuolmMarkConfig> config = QuolmMarkConfigFromValue(*settings);
  ASSERT_TRUE(config.ok()) << config.error().message();
  EXPECT_EQ(config->mentions.href_prefix, "/topics/");
  base::Result<data::TemplateData> bad = data::UnmarshalJSON(R"({"mentions": {"href_prefix": 3}})");
  base::Result<QuolmMarkConfig> failed = QuolmMarkConfigFromValue(*bad);
  ASSERT_FALSE(failed.ok());
  // The message gives the dotted path of the setting, and a JSON number is called float64 even
  // when it is whole.
  EXPECT_EQ(failed.error().message(),
            "markdown: mentions.href_prefix must be a string, not float64");
  // A null value counts as having no settings, not as a value of the wrong kind.
  EXPECT_TRUE(QuolmMarkConfigFromValue(data::Value()).ok());
}

}  // namespace
}  // namespace quolm::markdown
