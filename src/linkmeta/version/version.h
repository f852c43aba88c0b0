// The link-metadata library's version and the identification its HTTP client sends, so that
// site owners can tell its requests apart and read about it.
#pragma once

#include <string_view>

namespace quolm::linkmeta::version {

inline constexpr std::string_view kVersion = "0.22.3";
// "QuolmGraph/<version> (+<information page>)".
inline constexpr std::string_view kUserAgent =
    "QuolmGraph/0.22.3 (+https://github.com/quolm/quolmctl#readme)";

}  // namespace quolm::linkmeta::version
