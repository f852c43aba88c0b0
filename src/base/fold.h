// Comparing texts ignoring case with Unicode simple case folding (so "K", "k" and the Kelvin
// sign are equal), as the system's "ignoring case" comparisons do.
#pragma once

#include <string>
#include <string_view>

namespace quolm::base {

bool EqualFold(std::string_view a, std::string_view b);
// A key that is equal for two texts exactly when EqualFold is true: every code point replaced
// by its simple case fold; invalid bytes kept, each behind a 0xFF byte (which UTF-8 never
// holds), so they cannot pair up into a valid sequence.
std::string FoldKey(std::string_view text);
// ASCII-only case-insensitive equality.
bool EqualFoldAscii(std::string_view a, std::string_view b);

}  // namespace quolm::base
