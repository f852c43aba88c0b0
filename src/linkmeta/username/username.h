// User names of sites and profiles ("@host" or "@host/handle"), from a profile or site URL,
// with the handle rules of the large social networks.
#pragma once

#include <string>
#include <string_view>

namespace quolm::linkmeta::username {

// The qualified user name of `href` when it parses with a host; otherwise "@" and the text
// without its scheme and "www.", cut before the first "/" and then before the first ":".
std::string Parse(std::string_view href);

}  // namespace quolm::linkmeta::username
