// Case-insensitive comparison of names by Unicode simple case folding, the rule the feed
// lookups use for namespace URIs, element and attribute names, relations and host names.
#pragma once

#include <string_view>

namespace quolm::feeds::types::xmlns {

// True when both texts are equal under Unicode simple case folding. Invalid UTF-8 bytes
// compare as themselves.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace quolm::feeds::types::xmlns
