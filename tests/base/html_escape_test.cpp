// HTML escaping: what each variant replaces, on one input holding every special byte.
#include "base/html_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace quolm::base {
namespace {

// The variants differ in quotes, angle brackets and the no-break space; all of them escape the
// ampersand.
TEST(HtmlEscape, EachVariantReplacesExactlyItsBytes) {
  // The last byte is the first half of a no-break space on its own. It must come through
  // unchanged, and looking for its second half must not run past the end.
  const std::string input = "a&b<c>d\"e'f\xC2\xA0g\xC2";
  struct Case {
    HtmlEscape how;
    const char* want;
  } cases[] = {
      {HtmlEscape::kTextNode, "a&amp;b&lt;c&gt;d\"e'f&nbsp;g\xC2"},
      {HtmlEscape::kAttributeValue, "a&amp;b<c>d&quot;e'f&nbsp;g\xC2"},
      {HtmlEscape::kQuotedText, "a&amp;b&lt;c&gt;d&quot;e'f\xC2\xA0g\xC2"},
      {HtmlEscape::kAnywhere, "a&amp;b&lt;c&gt;d&#34;e&#39;f\xC2\xA0g\xC2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HtmlEscaped(input, c.how), c.want) << static_cast<int>(c.how);
    // Appending keeps what the string already holds, and empty input adds nothing.
    std::string appended = "x";
    AppendHtmlEscaped(appended, "", c.how);
    AppendHtmlEscaped(appended, "plain", c.how);
    EXPECT_EQ(appended, "xplain");
  }
}

}  // namespace
}  // namespace quolm::base
