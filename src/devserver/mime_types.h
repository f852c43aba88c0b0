// Content types by file extension: a built-in table for the common web types, then the
// system's /etc/mime.types.
#pragma once

#include <string>
#include <string_view>

namespace quolm::devserver {

// The type for a file name's extension (with its dot, any case), or "" when unknown.
std::string TypeByExtension(std::string_view ext);

}  // namespace quolm::devserver
