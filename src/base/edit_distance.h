// How far apart two short words are, for "did you mean" suggestions: mistyped key paths in
// templates, unknown command words, misspelled directive names.
#pragma once

#include <cstddef>
#include <string_view>

namespace quolm::base {

// Edits (insertions, deletions, substitutions, swaps of neighbours) that turn `a` into `b`,
// ignoring ASCII case.
size_t EditDistance(std::string_view a, std::string_view b);

}  // namespace quolm::base
