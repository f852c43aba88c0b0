// Content sniffing: the MIME type of a resource decided from its first bytes, by the MIME
// Sniffing rules for a response whose type is unknown and whose scripts may be sniffed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quolm::base {

// Only this many leading bytes take part in the decision.
inline constexpr size_t kSniffLength = 512;

// The MIME type (with a charset parameter for text kinds) of content that starts with
// `header`; bytes beyond kSniffLength are ignored. Markup, documents, images, audio, video,
// fonts and archives are recognised by their signatures; anything else is
// "text/plain; charset=utf-8" when it holds no binary bytes and "application/octet-stream"
// otherwise.
std::string_view SniffContentType(std::string_view header);

}  // namespace quolm::base
