/*
 * Escapes text in one pass, copying the unchanged stretches between replaced characters as whole
 * blocks. The two-byte no-break space is looked for first, in the modes that escape it, and other
 * bytes are looked up singly. Other UTF-8 sequences pass through whole, since their bytes never
 * equal an ASCII character.
 */
#include "base/html_escape.h"

namespace quolm::base {

namespace {

constexpr char kNbspLead = '\xC2';
constexpr char kNbspTrail = '\xA0';

// The replacement of one byte, or "" when it stays as it is.
std::string_view Replacement(char c, HtmlEscape how) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return how == HtmlEscape::kAttributeValue ? "" : "&lt;";
    case '>':
      return how == HtmlEscape::kAttributeValue ? "" : "&gt;";
    case '"':
      if (how == HtmlEscape::kTextNode) return "";
      return how == HtmlEscape::kAnywhere ? "&#34;" : "&quot;";
    case '\'':
      return how == HtmlEscape::kAnywhere ? "&#39;" : "";
    default:
      return "";
  }
}

bool EscapesNbsp(HtmlEscape how) {
  return how == HtmlEscape::kTextNode || how == HtmlEscape::kAttributeValue;
}

}  // namespace

void AppendHtmlEscaped(std::string& out, std::string_view text, HtmlEscape how) {
  const bool nbsp = EscapesNbsp(how);
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    std::string_view replacement;
    size_t length = 1;
    if (nbsp && text[i] == kNbspLead && i + 1 < text.size() && text[i + 1] == kNbspTrail) {
      replacement = "&nbsp;";
      length = 2;
    } else {
      replacement = Replacement(text[i], how);
    }
    if (replacement.empty()) continue;
    // `start` is the first byte not yet written. For "a<b" as a text node, i = 1 writes "a" and
    // the replacement, start becomes 2, and "b" follows after the loop.
    out.append(text, start, i - start);
    out.append(replacement);
    i += length - 1;
    start = i + 1;
  }
  out.append(text, start, std::string_view::npos);
}

std::string HtmlEscaped(std::string_view text, HtmlEscape how) {
  std::string out;
  out.reserve(text.size());
  AppendHtmlEscaped(out, text, how);
  return out;
}

}  // namespace quolm::base
