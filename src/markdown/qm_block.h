// Template blocks: a custom element (tag name with a hyphen) carrying a qm-block attribute
// starts a raw HTML block, so it reaches the output verbatim even when its opening tag spans lines.
#pragma once

#include <cmark-gfm-extension_api.h>

#include <optional>
#include <string_view>
#include <vector>

namespace quolm::markdown {

inline constexpr std::string_view kQmBlockStartPattern =
    R"(^[ ]{0,3}<(?:/[ ]*)?[a-zA-Z][a-zA-Z0-9]*-[a-zA-Z0-9\-]*)";
// The most line feeds an opening tag may contain.
inline constexpr int kQmBlockMaxLookahead = 32;

// Reads the opening tag that starts at `source[start]` (a '<'): the text up to the first '>'
// outside quotes, both brackets excluded. Fails on an unquoted '<', on more than
// `max_line_feeds` unquoted line feeds, and at the end of the source.
// Positions of the quote characters of a source, so that skipping a quoted section costs a
// lookup rather than a scan: many unclosed quotes must not make a document quadratic.
class QuoteIndex {
 public:
  explicit QuoteIndex(std::string_view source);
  // The position of the first `quote` at or after `from`, or npos.
  size_t Next(char quote, size_t from) const;

 private:
  std::vector<size_t> double_quotes_;
  std::vector<size_t> single_quotes_;
};

std::optional<std::string_view> PeekOpeningTag(std::string_view source, size_t start,
                                               int max_line_feeds,
                                               const QuoteIndex* quotes = nullptr);

// True when the tag text has a `qm-block` attribute (after white space, outside quotes).
bool HasQmBlockAttr(std::string_view tag);

// The block syntax extension. Process-wide and stateless; it reads the source through
// CurrentParseSource().
cmark_syntax_extension* QmBlockSyntaxExtension();

}  // namespace quolm::markdown
