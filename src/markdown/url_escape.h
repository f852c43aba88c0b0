// URL text for href attributes: characters that may not appear in a URL are percent-encoded,
// existing %xx escapes are kept, and the result is safe inside a double-quoted attribute.
#pragma once

#include <string>
#include <string_view>

namespace quolm::markdown {

void AppendEscapedUrl(std::string& out, std::string_view url);

}  // namespace quolm::markdown
