/*
 * Feeds small HTML strings to ExtractPageText and compares the plain text and the heading list it
 * returns. The first test runs without limits of its own and covers what counts as visible text;
 * the second passes tight limits and covers where the text and the headings are cut. The cases are
 * independent tables, so a new rule needs only a new row.
 */
#include "site/search_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quolm::site {
namespace {

TEST(SearchIndex, PageTextIsWhatAReaderSees) {
  struct Case {
    std::string name;
    std::string html;
    std::string text;
    std::vector<std::string> headings;
  };
  // The expected text shows the spacing rule: inline tags join ("Set" and "up" give "Setup"),
  // while block tags and br put one space between words. A numeric reference that is well formed
  // but names no usable character gives U+FFFD: 0 does, and so does 1114112, one past the last
  // code point. Malformed or unknown references keep their spelling.
  const std::vector<Case> cases = {
      {"inline elements run on, blocks separate words",
       "<h2 id=\"x\">Set<em>up</em></h2><p>One <strong>t</strong>wo</p><ul><li>a</li><li>b</li>"
       "</ul>line<br>break",
       "Setup One two a b line break",
       {"Setup"}},
      {"character references",
       "<p>&lt;tag&gt; &amp; &quot;q&quot; &#39;s&#x27; &#233;t&eacute; a&nbsp;b</p>",
       "<tag> & \"q\" 's' été a b",
       {}},
      {"broken references stay as written",
       "<p>AT&T &amp &#; &#xZZ; &#0; &#1114112; &unknownentityname;</p>",
       "AT&T &amp &#; &#xZZ; \xEF\xBF\xBD \xEF\xBF\xBD &unknownentityname;",
       {}},
      {"line numbers of a code block are left out",
       "<pre><code><span class=\"line\"><span class=\"ln\">1</span><span class=\"k\">int</span> "
       "x;\n</span><span class=\"line\"><span class=\"ln\">2</span>return x;\n</span></code></pre>",
       "int x; return x;",
       {}},
      {"a class list holding ln, and one merely containing it",
       "<span class='a ln b'>9</span><span class=\"lines\">kept</span>",
       "kept",
       {}},
      {"hidden elements, comments and declarations",
       "<!DOCTYPE html><html><head><title>T</title><style>p{}</style></head><body><!-- note -->"
       "<script>if (a < b) document.write('<p>x</p>')</script><p>shown</p><template><p>no</p>"
       "</template><noscript>off</noscript><?php echo 1 ?></body></html>",
       "shown",
       {}},
      {"markup that is not a tag is text",
       "<p>a < b and 1<2, x <= y</p>",
       "a < b and 1<2, x <= y",
       {}},
      {"unclosed and truncated markup ends the text without a crash",
       "<h1>Title<p>body <a href=\"x>y\">link</a><!-- open",
       "Title body link",
       {}},
      {"headings of every level, in order, white space tidied",
       "<h1>\n  One\n</h1><h3>Three <code>x</code></h3><h6>Six</h6><h7>not</h7>",
       "One Three x Six not",
       {"One", "Three x", "Six"}},
      {"invalid UTF-8 passes through", "<p>a\xFF\xC3</p>", "a\xFF\xC3", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageText got = ExtractPageText(c.html);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.headings, c.headings);
  }
}

TEST(SearchIndex, PageTextIsBoundedAtCharacterAndWordBoundaries) {
  const SearchIndexLimits limits{.max_headings = 2, .max_heading_bytes = 5, .max_text_bytes = 10};
  struct Case {
    std::string html;
    std::string text;
  };
  // With 10 bytes allowed, a single long word is cut hard at the bound, but "four five six" falls
  // back to the last whole word. In the last row "0123 " takes 5 bytes and each euro sign 3, so
  // only one sign would fit; that would split the word, and "0123" remains.
  const std::vector<Case> cases = {
      {"<p>0123456789</p>", "0123456789"},
      {"<p>0123456789abc</p>", "0123456789"},
      {"<p>four five six</p>", "four five"},
      // "é" (two bytes) would straddle the bound: it is left out whole.
      {"<p>012345678\xC3\xA9</p>", "012345678"},
      {"<p>0123 \xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC</p>", "0123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(ExtractPageText(c.html, limits).text, c.text);
  }
  // "alpha beta" is cut to the 5 bytes of "alpha", and the third heading is dropped because two
  // are already held.
  PageText many = ExtractPageText("<h2>alpha beta</h2><h2>b</h2><h2>c</h2>", limits);
  EXPECT_EQ(many.headings, (std::vector<std::string>{"alpha", "b"}));
}

}  // namespace
}  // namespace quolm::site
