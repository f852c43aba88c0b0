/*
 * Counts words by walking a cmark tree and adding up the words of each text, inline code and code
 * block node. Every node is counted on its own, so a word that markup splits over two text nodes
 * counts once in each. Links whose text merely repeats their URL are skipped with everything
 * inside them.
 */
#include "markdown/word_counter.h"

#include <string>

#include "base/text.h"
#include "markdown/cmark_support.h"

namespace quolm::markdown {

namespace {

bool IsUnicodeSpace(int32_t rune) {
  switch (rune) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range ends at 0x200A, so the zero-width space 0x200B does not separate words.
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

// Links the autolinker or <...> made: their only child is the URL itself, which is no word.
bool IsAutolink(cmark_node* link) {
  cmark_node* child = cmark_node_first_child(link);
  if (!child || cmark_node_next(child) || cmark_node_get_type(child) != CMARK_NODE_TEXT) {
    return false;
  }
  std::string_view text = Literal(child);
  const char* url_text = cmark_node_get_url(link);
  std::string_view url = url_text ? url_text : "";
  // Both prefixes are 7 bytes long, so one offset serves for both: a 15-byte address matches a
  // 22-byte URL that is "mailto:" plus that address.
  return url == text || (url.size() == text.size() + 7 && url.substr(7) == text &&
                         (url.starts_with("mailto:") || url.starts_with("http://")));
}

}  // namespace

int64_t CountWords(std::string_view text) {
  int64_t words = 0;
  bool in_word = false;
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    unsigned char byte = static_cast<unsigned char>(text[i]);
    bool space;
    if (byte < 0x80) {
      space = byte == ' ' || (byte >= '\t' && byte <= '\r');
    } else {
      int32_t rune = base::DecodeRune(text, i, len);
      // A negative rune is taken as part of a word, not as a space.
      space = rune >= 0 && IsUnicodeSpace(rune);
    }
    // Only the step from space to non-space counts, so "a  b" gives 2 and leading or trailing
    // white space adds nothing.
    if (!space && !in_word) ++words;
    in_word = !space;
    i += len;
  }
  return words;
}

int64_t WordCounter::Transform(cmark_node* root) {
  int64_t total = 0;
  cmark_iter* iter = cmark_iter_new(root);
  cmark_event_type event;
  cmark_node* skip_until = nullptr;
  while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(iter);
    if (skip_until) {
      // The link's own exit event ends the skip; the events of its child in between are dropped.
      if (node == skip_until && event == CMARK_EVENT_EXIT) skip_until = nullptr;
      continue;
    }
    if (event != CMARK_EVENT_ENTER) continue;
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_CODE_BLOCK:
        total += CountWords(Literal(node));
        break;
      case CMARK_NODE_LINK:
        if (IsAutolink(node)) skip_until = node;
        break;
      default:
        break;
    }
  }
  cmark_iter_free(iter);
  count_ = total;
  return total;
}

}  // namespace quolm::markdown
