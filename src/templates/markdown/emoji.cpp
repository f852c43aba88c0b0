/*
 * Adds an inline cmark extension that turns ":name:" into the emoji's character references. cmark
 * calls MatchInline at each colon; it collects the name, looks it up through EmojiReferences and
 * returns an inline HTML node on success.
 */
#include "templates/markdown/emoji.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <string>

#include "templates/markdown/cmark_support.h"

namespace quolm::templates::markdown {

namespace {

struct EmojiEntry {
  std::string_view name;
  std::string_view references;
};

// Entries must be sorted by name in byte order, because EmojiReferences searches them by
// bisection.
constexpr EmojiEntry kEmoji[] = {
#include "templates/markdown/emoji_table.inc"
};

constexpr size_t kMaxNameLength = 64;

bool IsNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-';
}

cmark_node* MatchInline(cmark_syntax_extension*, cmark_parser*, cmark_node*, unsigned char c,
                        cmark_inline_parser* inline_parser) {
  if (c != ':') return nullptr;
  int offset = cmark_inline_parser_get_offset(inline_parser);
  std::string name;
  for (int pos = offset + 1;; ++pos) {
    unsigned char next = cmark_inline_parser_peek_at(inline_parser, pos);
    if (next == ':') break;
    // Any byte outside the name set, including a zero byte, ends the attempt, as does a 65th name
    // byte.
    if (!IsNameByte(next) || name.size() == kMaxNameLength) return nullptr;
    name += static_cast<char>(next);
  }
  std::optional<std::string_view> references = EmojiReferences(name);
  if (!references) return nullptr;
  // The offset moves only once a match is certain, since a null return must leave the input
  // unconsumed. The 2 counts both colons: ":+1:" advances 2 + 2 = 4 bytes.
  cmark_inline_parser_set_offset(inline_parser, offset + static_cast<int>(name.size()) + 2);
  return NewInlineHtml(*references);
}

}  // namespace

std::optional<std::string_view> EmojiReferences(std::string_view name) {
  auto it = std::lower_bound(
      std::begin(kEmoji), std::end(kEmoji), name,
      [](const EmojiEntry& entry, std::string_view key) { return entry.name < key; });
  if (it == std::end(kEmoji) || it->name != name) return std::nullopt;
  return it->references;
}

cmark_syntax_extension* EmojiSyntaxExtension() {
  // Built once on first use; later calls return the same pointer.
  static cmark_syntax_extension* extension = [] {
    cmark_syntax_extension* made = cmark_syntax_extension_new("quolm-emoji");
    // The list cell carries the character itself in its pointer value, not an address.
    cmark_llist* chars = cmark_llist_append(cmark_get_default_mem_allocator(), nullptr,
                                            reinterpret_cast<void*>(static_cast<uintptr_t>(':')));
    cmark_syntax_extension_set_special_inline_chars(made, chars);
    cmark_syntax_extension_set_match_inline_func(made, MatchInline);
    return made;
  }();
  return extension;
}

}  // namespace quolm::templates::markdown
