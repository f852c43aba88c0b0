// Escaping text for HTML: one function with the variants the program writes, each named for
// where its output goes, so that every writer of markup escapes alike.
#pragma once

#include <string>
#include <string_view>

namespace quolm::base {

enum class HtmlEscape {
  // A text node as serialized: & < > and U+00A0 become &amp; &lt; &gt; &nbsp;.
  kTextNode,
  // A double-quoted attribute value as serialized: & " and U+00A0 become &amp; &quot; &nbsp;.
  kAttributeValue,
  // Text or a double-quoted attribute value in generated markup: & < > " become &amp; &lt;
  // &gt; &quot;.
  kQuotedText,
  // Text safe in a text node and in attribute values of either quote: & < > " ' become &amp;
  // &lt; &gt; &#34; &#39;.
  kAnywhere,
};

void AppendHtmlEscaped(std::string& out, std::string_view text, HtmlEscape how);
std::string HtmlEscaped(std::string_view text, HtmlEscape how);

}  // namespace quolm::base
