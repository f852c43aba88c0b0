// Random identifiers: RFC 4122 version 4 UUIDs as lower-case canonical text, used for build
// and deployment identifiers.
#pragma once

#include <string>
#include <string_view>

namespace quolm::base {

// A fresh version 4 UUID, e.g. "0f8fad5b-d9cb-469f-a165-70867728950e".
std::string NewUuid();

// True for 36-character canonical UUID text (any version, either case).
bool IsUuid(std::string_view text);

}  // namespace quolm::base
