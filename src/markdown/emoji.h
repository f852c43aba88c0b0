// GitHub emoji shortcodes (:smile:) rendered as numeric character references of the emoji's
// code points; the table is generated from the gemoji data by tools/gen_emoji_table.py.
#pragma once

#include <cmark-gfm-extension_api.h>

#include <optional>
#include <string_view>

namespace quolm::markdown {

// The character references of a shortcode name (without colons), e.g. "&#x1f604;".
std::optional<std::string_view> EmojiReferences(std::string_view name);

// The inline syntax extension for ':name:'. Process-wide and stateless.
cmark_syntax_extension* EmojiSyntaxExtension();

}  // namespace quolm::markdown
