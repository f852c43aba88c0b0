// Comparing texts ignoring case with Unicode simple case folding (so "K", "k" and the Kelvin
// sign are equal), as the system's "ignoring case" comparisons do.
#pragma once

#include <string_view>

namespace quolm::base {

bool EqualFold(std::string_view a, std::string_view b);
// ASCII-only case-insensitive equality.
bool EqualFoldAscii(std::string_view a, std::string_view b);

}  // namespace quolm::base
