// Unicode white space as the system's texts define it (\t \n \v \f \r, space, U+0085, U+00A0
// and the White_Space separators above), and trimming of it from either end of UTF-8 text.
#pragma once

#include <cstdint>
#include <string_view>

namespace quolm::base {

bool IsSpaceRune(int32_t rune);
std::string_view TrimSpace(std::string_view text);
std::string_view TrimLeftSpace(std::string_view text);
std::string_view TrimRightSpace(std::string_view text);

}  // namespace quolm::base
