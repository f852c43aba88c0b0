#include "markdown/emoji.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>

#include "markdown/cmark_support.h"

namespace quolm::markdown {

namespace {

struct EmojiEntry {
  std::string_view name;
  std::string_view references;
};

// The generated table is only read while compiling: it is packed into one character array with
// offsets, because as an array of string views it held two pointers per entry, and relocating
// those (about 3,800 on 16 pages) was a page fault per page at every start of the program.
constexpr EmojiEntry kEntries[] = {
#include "markdown/emoji_table.inc"
};
constexpr size_t kCount = std::size(kEntries);

constexpr bool SortedByName() {
  for (size_t i = 1; i < kCount; ++i) {
    if (!(kEntries[i - 1].name < kEntries[i].name)) return false;
  }
  return true;
}
static_assert(SortedByName(), "lookups search the table by name");

constexpr size_t PackedSize() {
  size_t size = 0;
  for (const EmojiEntry& entry : kEntries) size += entry.name.size() + entry.references.size();
  return size;
}

// Entry i: name from offsets[2i] to offsets[2i+1], references from there to offsets[2i+2].
struct PackedTable {
  std::array<char, PackedSize()> text{};
  std::array<uint32_t, 2 * kCount + 1> offsets{};
};

constexpr PackedTable Pack() {
  PackedTable table;
  uint32_t at = 0;
  for (size_t i = 0; i < kCount; ++i) {
    table.offsets[2 * i] = at;
    for (char c : kEntries[i].name) table.text[at++] = c;
    table.offsets[2 * i + 1] = at;
    for (char c : kEntries[i].references) table.text[at++] = c;
  }
  table.offsets[2 * kCount] = at;
  return table;
}

constexpr PackedTable kTable = Pack();

std::string_view Field(size_t index) {
  return std::string_view(kTable.text.data() + kTable.offsets[index],
                          kTable.offsets[index + 1] - kTable.offsets[index]);
}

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
    if (!IsNameByte(next) || name.size() == kMaxNameLength) return nullptr;
    name += static_cast<char>(next);
  }
  std::optional<std::string_view> references = EmojiReferences(name);
  if (!references) return nullptr;
  cmark_inline_parser_set_offset(inline_parser, offset + static_cast<int>(name.size()) + 2);
  return NewInlineHtml(*references);
}

}  // namespace

std::optional<std::string_view> EmojiReferences(std::string_view name) {
  // Binary search over the entries' names (the table is sorted by name).
  size_t low = 0;
  size_t high = kCount;
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    if (Field(2 * mid) < name) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low == kCount || Field(2 * low) != name) return std::nullopt;
  return Field(2 * low + 1);
}

cmark_syntax_extension* EmojiSyntaxExtension() {
  static cmark_syntax_extension* extension = [] {
    cmark_syntax_extension* made = cmark_syntax_extension_new("quolm-emoji");
    // The extension interface lists its trigger characters as pointer-sized integers.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    void* colon = reinterpret_cast<void*>(static_cast<uintptr_t>(':'));
    cmark_llist* chars = cmark_llist_append(cmark_get_default_mem_allocator(), nullptr, colon);
    cmark_syntax_extension_set_special_inline_chars(made, chars);
    cmark_syntax_extension_set_match_inline_func(made, MatchInline);
    return made;
  }();
  return extension;
}

}  // namespace quolm::markdown
