/*
 * Opens a raw HTML block when a line starts a hyphenated tag that carries the qm-block attribute.
 * cmark offers an extension one line at a time, so TryOpen uses the line as a quick filter, then
 * finds the same spot in the whole source and reads the complete tag there with PeekOpeningTag and
 * HasQmBlockAttr. This needs CurrentParseSource to be set during the parse; without it no block is
 * opened.
 */
#include "markdown/qm_block.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdint>

#include "markdown/cmark_support.h"

extern "C" {
// The block type of an HTML block node is only reachable through the library's node layout.
#include <cmark-gfm/node.h>
}

namespace quolm::markdown {

namespace {

// CommonMark's HTML block kind that runs to the next blank line.
constexpr int kHtmlBlockEndsAtBlankLine = 6;

const re2::RE2& StartPattern() {
  static const re2::RE2* pattern = [] {
    re2::RE2::Options options;
    options.set_log_errors(false);
    return new re2::RE2(kQmBlockStartPattern, options);
  }();
  return *pattern;
}

bool IsTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

cmark_node* TryOpen(cmark_syntax_extension*, int indented, cmark_parser* parser, cmark_node* parent,
                    unsigned char* input, int len) {
  if (indented) return nullptr;
  int offset = cmark_parser_get_offset(parser);
  int first = cmark_parser_get_first_nonspace(parser);
  if (first >= len || input[first] != '<' || offset > first) return nullptr;
  // Starts at the parser's offset, so markers of enclosing blocks are already behind it and the
  // pattern's '^' applies to what follows them.
  std::string_view line(reinterpret_cast<const char*>(input) + offset,
                        static_cast<size_t>(len - offset));
  if (!re2::RE2::PartialMatch(line, StartPattern())) return nullptr;
  const ParseSource* source = CurrentParseSource();
  if (!source) return nullptr;
  size_t line_number = static_cast<size_t>(cmark_parser_get_line_number(parser));
  if (line_number >= source->line_starts.size()) return nullptr;
  size_t start = source->line_starts[line_number] + static_cast<size_t>(first);
  // If the source has no '<' at the computed position, the parser's line and the source do not
  // line up, and no block is opened.
  if (start >= source->text.size() || source->text[start] != '<') return nullptr;
  // Built at the first candidate and then kept with the source, so documents without candidates
  // never pay for it.
  if (!source->quotes) source->quotes = std::make_unique<QuoteIndex>(source->text);
  std::optional<std::string_view> tag =
      PeekOpeningTag(source->text, start, kQmBlockMaxLookahead, source->quotes.get());
  if (!tag || !HasQmBlockAttr(*tag)) return nullptr;
  cmark_node* block = cmark_parser_add_child(parser, parent, CMARK_NODE_HTML_BLOCK,
                                             cmark_parser_get_first_nonspace_column(parser));
  // cmark checks this kind on later lines to decide where the block ends.
  block->as.html_block_type = kHtmlBlockEndsAtBlankLine;
  return block;
}

}  // namespace

QuoteIndex::QuoteIndex(std::string_view source) {
  // Scanning forwards leaves both lists in ascending order, which the binary search in Next relies
  // on.
  for (size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '"') double_quotes_.push_back(i);
    if (source[i] == '\'') single_quotes_.push_back(i);
  }
}

size_t QuoteIndex::Next(char quote, size_t from) const {
  const std::vector<size_t>& positions = quote == '"' ? double_quotes_ : single_quotes_;
  auto it = std::lower_bound(positions.begin(), positions.end(), from);
  return it == positions.end() ? std::string_view::npos : *it;
}

std::optional<std::string_view> PeekOpeningTag(std::string_view source, size_t start,
                                               int max_line_feeds, const QuoteIndex* quotes) {
  int line_feeds = 0;
  for (size_t i = start + 1; i < source.size(); ++i) {
    char c = source[i];
    switch (c) {
      case '"':
      case '\'': {
        // Both ways find the same position, provided the index was built from this same `source`.
        size_t close = quotes ? quotes->Next(c, i + 1) : source.find(c, i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        // Lands on the closing quote and the loop steps past it, so brackets and line feeds inside
        // quotes are neither seen nor counted.
        i = close;
        break;
      }
      case '\n':
        if (++line_feeds > max_line_feeds) return std::nullopt;
        break;
      case '<':
        return std::nullopt;
      case '>':
        // For "<x-y a='>'>" with start 0, the quote at 7 jumps to 9, the '>' at 10 ends the tag,
        // and the result is the 9 bytes "x-y a='>'".
        return source.substr(start + 1, i - start - 1);
      default:
        break;
    }
  }
  return std::nullopt;
}

bool HasQmBlockAttr(std::string_view tag) {
  static constexpr std::string_view kAttr = "qm-block";
  char quote = 0;
  size_t i = 0;
  while (i < tag.size()) {
    char c = tag[i];
    if (quote) {
      if (c == quote) quote = 0;
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      ++i;
      continue;
    }
    // Other characters are skipped singly, so the name is tested only right after white space:
    // "x-y data-qm-block" does not count.
    if (!IsTagSpace(c)) {
      ++i;
      continue;
    }
    while (i < tag.size() && IsTagSpace(tag[i])) ++i;
    if (tag.substr(i, kAttr.size()) == kAttr) {
      size_t after = i + kAttr.size();
      if (after == tag.size()) return true;
      char next = tag[after];
      // The name has to end here, so "qm-blocks" is not accepted.
      if (IsTagSpace(next) || next == '/' || next == '=' || next == '>') return true;
    }
  }
  return false;
}

cmark_syntax_extension* QmBlockSyntaxExtension() {
  static cmark_syntax_extension* extension = [] {
    cmark_syntax_extension* made = cmark_syntax_extension_new("quolm-qm-block");
    cmark_syntax_extension_set_open_block_func(made, TryOpen);
    return made;
  }();
  return extension;
}

}  // namespace quolm::markdown
