/*
 * Replaces fenced code blocks that name a language with HTML blocks when HighlightCode returns
 * markup, and leaves the others as they are.
 */
#include "templates/markdown/highlight.h"

#include <vector>

#include "templates/markdown/cmark_support.h"

namespace quolm::templates::markdown {

namespace {

std::string_view Language(cmark_node* code_block) {
  const char* info = cmark_node_get_fence_info(code_block);
  std::string_view text = info ? info : "";
  // Takes the first word of the info string: "go linenos" gives "go".
  size_t end = text.find_first_of(" \t");
  return end == std::string_view::npos ? text : text.substr(0, end);
}

bool IsFenced(cmark_node* code_block) {
  int length = 0;
  int offset = 0;
  char fence = 0;
  return cmark_node_get_fenced(code_block, &length, &offset, &fence) != 0;
}

}  // namespace

std::optional<std::string> HighlightCode(std::string_view language, std::string_view code) {
  return std::nullopt;
}

void ApplyHighlighting(const std::vector<cmark_node*>& code_blocks) {
  for (cmark_node* block : code_blocks) {
    if (!IsFenced(block) || Language(block).empty()) continue;
    std::string_view language = Language(block);
    std::optional<std::string> markup = HighlightCode(language, Literal(block));
    if (!markup) continue;
    std::string html = "<pre><code class=\"language-";
    // The language comes from the document's text, so it is escaped before it enters the
    // attribute.
    AppendEscapedHtml(html, language);
    html += " hljs\">";
    html += *markup;
    html += "</code></pre>\n";
    cmark_node* replacement = NewNode(CMARK_NODE_HTML_BLOCK);
    cmark_node_set_literal(replacement, html.c_str());
    // The replacement takes the block's place before the block is freed. Afterwards the caller's
    // pointer to that block must not be used.
    cmark_node_replace(block, replacement);
    cmark_node_free(block);
  }
}

}  // namespace quolm::templates::markdown
