// The program's Markdown extensions and the GitHub ones: template blocks, mentions, word
// counting, definition lists, emoji shortcodes, tables, task lists, autolinks, footnotes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "markdown/emoji.h"
#include "markdown/heading_ids.h"
#include "markdown/mention.h"
#include "markdown/qm_block.h"
#include "markdown/quolmmark.h"
#include "markdown/word_counter.h"

namespace quolm::markdown {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A null config stands for the default settings. A parse error fails the test without ending it,
// so the caller still compares whatever content there is.
std::string Html(std::string_view source, std::shared_ptr<const QuolmMarkConfig> config = nullptr) {
  QuolmMark mark = New(std::move(config));
  base::Error error = mark.Parse(source);
  EXPECT_FALSE(error) << error.message();
  return mark.content;
}

// For tests that look past the HTML at the mentions, the word count or the template data.
QuolmMark Parsed(std::string_view source) {
  QuolmMark mark = New();
  EXPECT_FALSE(mark.Parse(source));
  return mark;
}

// Plain CommonMark lets no tag of an unknown name interrupt a paragraph, so without the extension
// the tag would stay inside "Intro line". Once open, the block keeps its lines raw up to the blank
// line.
TEST(TemplateBlock, OpensEvenDirectlyAfterAParagraphLine) {
  EXPECT_EQ(Html("Intro line\n<site-gallery qm-block='g'>\n*raw*\n</site-gallery>\n\nAfter\n"),
            "<p>Intro line</p>\n<site-gallery qm-block='g'>\n*raw*\n</site-gallery>\n"
            "<p>After</p>\n");
}

TEST(TemplateBlock, OpeningTagMaySpanLines) {
  // CommonMark wants such a tag complete on its first line; here it ends on the fifth. The block
  // comes out byte for byte, and the blank line hands "next" back to Markdown.
  const std::string block =
      "<site-card\n  title=\"x\"\n  qm-block\n  class='c'\n>\n# not a heading\n</site-card>\n";
  EXPECT_EQ(Html(block + "\nnext\n"), block + "<p>next</p>\n");
}

// A scan that stopped at the bracket in a>b would end the tag before it reached qm-block on the
// next line, and *x* would turn into emphasis.
TEST(TemplateBlock, QuotedBracketsDoNotEndTheTag) {
  for (const char* source : {"<site-card title='a>b'\n qm-block>\n*x*\n",
                             "<site-card title=\"a>b\"\n qm-block>\n*x*\n"}) {
    EXPECT_EQ(Html(source), source);
  }
}

// Emphasis in the output shows that the line after the tag was read as Markdown; a template block
// would have kept the asterisks.
TEST(TemplateBlock, OtherTagsAreNotTemplateBlocks) {
  // Wrong attribute name: the multi-line tag is no HTML block, so it becomes a paragraph.
  EXPECT_THAT(Html("<site-card\n data-qm-block='x'>\n*x*\n"), HasSubstr("<em>x</em>"));
  // No hyphen in the name: still an ordinary CommonMark HTML block.
  EXPECT_EQ(Html("<div qm-block='x'>\n*x*\n</div>\n"), "<div qm-block='x'>\n*x*\n</div>\n");
  // Indented by four spaces: code.
  EXPECT_EQ(Html("    <site-card qm-block>\n"),
            "<pre><code>&lt;site-card qm-block&gt;\n</code></pre>\n");
  // Unterminated tag.
  EXPECT_THAT(Html("para\n<site-card qm-block\n\n*x*\n"), HasSubstr("<em>x</em>"));
}

TEST(TemplateBlock, PeekAndAttributeScan) {
  // The result is the text between the angle brackets. A quoted bracket does not end it, while an
  // unquoted "<" or the end of the input gives no tag. The last argument bounds the line breaks
  // crossed: with 2, a tag with three breaks is refused and one with two is accepted.
  EXPECT_EQ(markdown::PeekOpeningTag("<a-b x='>'>", 0, 32), "a-b x='>'");
  EXPECT_EQ(markdown::PeekOpeningTag("<a-b <c>", 0, 32), std::nullopt);
  EXPECT_EQ(markdown::PeekOpeningTag("<a-b x", 0, 32), std::nullopt);
  EXPECT_EQ(markdown::PeekOpeningTag("<a-b\n\n\n>", 0, 2), std::nullopt);
  EXPECT_EQ(markdown::PeekOpeningTag("<a-b\n\n>", 0, 2), "a-b\n\n");
  struct Case {
    const char* tag;
    bool has;
  };
  // The attribute must be a whole name in lower case after a space, tab or line break; a form feed
  // does not count. The tag's own name and text inside a quoted value do not count either.
  const Case cases[] = {
      {"x-y qm-block", true},    {"x-y qm-block='a'", true},   {"x-y\tqm-block/", true},
      {"x-y\nqm-block >", true}, {"x-y data-qm-block", false}, {"qm-block-x a", false},
      {"x-y qm-blocks", false},  {"x-y a=' qm-block'", false}, {"x-y QM-BLOCK", false},
      {"x-y\fqm-block", false},
  };
  for (const Case& c : cases) EXPECT_EQ(markdown::HasQmBlockAttr(c.tag), c.has) << c.tag;
}

TEST(Mentions, PatternsAndLinks) {
  struct Case {
    const char* source;
    const char* html;
  };
  // A hashtag needs more than digits, so #2024 stays text and #2024-review links. An entity needs
  // a dot inside it, and the full stop that ends a sentence is left out. Links are in lower case
  // while the text keeps its case. Code, link text, attributes, mail addresses and URLs yield no
  // mention, but text between inline tags does.
  const Case cases[] = {
      {"#2024 and C# x", "<p>#2024 and C# x</p>\n"},
      {"#2024-review",
       "<p><a href=\"/tags/2024-review/\" data-quolm-mention>#2024-review</a></p>\n"},
      {"Go #Travel", "<p>Go <a href=\"/tags/travel/\" data-quolm-mention>#Travel</a></p>\n"},
      {"Thanks @Foo.Bar.",
       "<p>Thanks <a href=\"https://foo.bar\" data-quolm-mention>@Foo.Bar</a>.</p>\n"},
      {"@nodot here", "<p>@nodot here</p>\n"},
      {"# # then #tag",
       "<h1 id=\"-then-tag\"># then <a href=\"/tags/tag/\" data-quolm-mention>#tag</a></h1>\n"},
      {"a # b #c", "<p>a # b <a href=\"/tags/c/\" data-quolm-mention>#c</a></p>\n"},
      {"`#code` and [#link](/x) and <span title=\"#raw\">#in</span>",
       "<p><code>#code</code> and <a href=\"/x\">#link</a> and <span title=\"#raw\">"
       "<a href=\"/tags/in/\" data-quolm-mention>#in</a></span></p>\n"},
      {"mail me@example.com", "<p>mail <a href=\"mailto:me@example.com\">me@example.com</a></p>\n"},
      {"see https://x.org/a#frag",
       "<p>see <a href=\"https://x.org/a#frag\">https://x.org/a#frag</a></p>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Html(c.source), c.html) << c.source;
}

TEST(Mentions, CodeBlocksHoldNoMentionsButCountAsWords) {
  QuolmMark mark = Parsed("```\n#tag @a.b\n```\n\n    #indented\n");
  EXPECT_TRUE(mark.mentions.empty());
  // The three words are #tag, @a.b and #indented: fenced and indented code both count.
  EXPECT_EQ(mark.word_count, 3);
}

// One list per kind runs across paragraphs and list items in document order. The repeated b stays,
// so a user of the list that wants distinct names must remove duplicates itself.
TEST(Mentions, CollectedInOrderWithDuplicates) {
  QuolmMark mark = Parsed("#b #a @x.y #b\n\n- #c\n");
  EXPECT_EQ(mark.mentions["hashtag"], (std::vector<std::string>{"b", "a", "b", "c"}));
  EXPECT_EQ(mark.mentions["entity"], (std::vector<std::string>{"x.y"}));
}

TEST(Mentions, ConfiguredPrefixAndSuffix) {
  auto config = std::make_shared<QuolmMarkConfig>();
  config->mentions.href_prefix = "/Topics/";
  config->mentions.href_suffix = "";
  // The prefix is put in lower case along with the name, and with an empty suffix the path still
  // ends in a slash.
  EXPECT_EQ(Html("#Travel", config),
            "<p><a href=\"/topics/travel/\" data-quolm-mention>#Travel</a></p>\n");
  // A suffix with an extension gets no slash after it. Its space is percent-encoded for the URL,
  // and its ampersand is then escaped for the HTML attribute.
  config->mentions.href_suffix = ".html?q=a b&c";
  EXPECT_EQ(Html("#x", config),
            "<p><a href=\"/topics/x.html?q=a%20b&amp;c\" data-quolm-mention>#x</a></p>\n");
  // A character that starts no known kind of mention gives an empty link, even with null in place
  // of the settings.
  EXPECT_EQ(markdown::ResolveMention('!', "x", nullptr), "");
  EXPECT_EQ(markdown::MentionKindName('!'), "unknown");
}

TEST(WordCount, CountsTextAndCodeButNotHtmlUrlsOrEmoji) {
  struct Case {
    const char* source;
    int64_t words;
  };
  // Each run of text is counted by itself, so emphasis inside a word splits it: un, break and able
  // make 3. The no-break space and the ideographic space separate words too. URLs, emoji, raw HTML
  // and front matter add nothing, while mentions count as words.
  const Case cases[] = {
      {"one two\n\nthree\n", 3},
      {"<div>\nlots of raw words\n</div>\n", 0},
      {"see https://example.com/x and <https://a.b>", 2},
      {"visit www.example.com now", 2},
      {":smile: happy", 1},
      {"un*break*able", 3},
      {"`a b` c", 3},
      {"#tag @a.b", 2},
      {"x\u00a0y\u3000z", 3},
      {"---\ntitle: many words here\n---\n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Parsed(c.source).word_count, c.words) << c.source;
  // A count of zero leaves the key out of the template data instead of storing 0.
  EXPECT_EQ(Parsed("<p>only html</p>\n").TemplateData().Find("wordcount"), nullptr);
}

TEST(DefinitionLists, TightLooseAndMerged) {
  // With no blank line before the colon the definition is tight and its text has no paragraph
  // tags; "more" continues the second definition.
  EXPECT_EQ(Html("Apple\n: A fruit.\n: A company.\nmore\n"),
            "<dl>\n<dt>Apple</dt>\n<dd>A fruit.</dd>\n<dd>A company.\nmore</dd>\n</dl>\n");
  // Each line of the paragraph above becomes a term of its own. The blank line makes the first
  // definition loose, and the two neighbouring lists merge into one dl in which Def 2 stays tight.
  EXPECT_EQ(Html("Term *a*\nTerm b\n\n: Def\n\nOther\n: Def 2\n"),
            "<dl>\n<dt>Term <em>a</em></dt>\n<dt>Term b</dt>\n<dd>\n<p>Def</p>\n</dd>\n"
            "<dt>Other</dt>\n<dd>Def 2</dd>\n</dl>\n");
  // A colon line needs a term above it and a space after the colon; otherwise it stays paragraph
  // text.
  EXPECT_EQ(Html(": no term\n"), "<p>: no term</p>\n");
  EXPECT_EQ(Html("a\n:not a def\n"), "<p>a\n:not a def</p>\n");
}

TEST(Emoji, ShortcodesBecomeCharacterReferences) {
  // Unknown names, such as the 30 in 12:30:00, are left as written. A shortcode may follow a
  // letter directly: in a:b: the :b: becomes two references, one per code point.
  EXPECT_EQ(Html(":smile: :+1: :not_an_emoji: 12:30:00 a:b: `:smile:`"),
            "<p>&#x1f604; &#x1f44d; :not_an_emoji: 12:30:00 a&#x1f171;&#xfe0f; "
            "<code>:smile:</code></p>\n");
  EXPECT_EQ(markdown::EmojiReferences("grinning"), "&#x1f600;");
  EXPECT_EQ(markdown::EmojiReferences(""), std::nullopt);
}

TEST(Gfm, TablesStrikethroughTasksAutolinksFootnotes) {
  EXPECT_EQ(Html("| a | b |\n|:--|--:|\n| 1 | 2 |\n"),
            "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"right\">b</th>\n"
            "</tr>\n</thead>\n<tbody>\n<tr>\n<td align=\"left\">1</td>\n"
            "<td align=\"right\">2</td>\n</tr>\n</tbody>\n</table>\n");
  EXPECT_EQ(Html("~~gone~~"), "<p><del>gone</del></p>\n");
  EXPECT_EQ(Html("- [ ] todo\n- [x] done\n"),
            "<ul>\n<li><input type=\"checkbox\" disabled=\"\" /> todo</li>\n"
            "<li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> done</li>\n</ul>\n");
  EXPECT_EQ(Html("www.example.com"),
            "<p><a href=\"http://www.example.com\">www.example.com</a></p>\n");
  std::string notes = Html("Text[^1].\n\n[^1]: The note.\n");
  EXPECT_THAT(notes, HasSubstr("<sup class=\"footnote-ref\"><a href=\"#fn-1\""));
  EXPECT_THAT(notes, HasSubstr("<li id=\"fn-1\">\n<p>The note."));
  // CommonMark basics beside the extensions: a hard break from two trailing spaces, a rule, and an
  // image, each closed in XHTML style.
  EXPECT_EQ(Html("a  \nb\n\n***\n\n![i](x.png)"),
            "<p>a<br />\nb</p>\n<hr />\n<p><img src=\"x.png\" alt=\"i\" /></p>\n");
}

}  // namespace
}  // namespace quolm::markdown
