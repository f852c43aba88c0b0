// Text made safe for a terminal: control characters (which can move the cursor, retitle the
// window or write the clipboard) shown as escapes, everything else kept.
#pragma once

#include <string>
#include <string_view>

namespace quolm::base {

// `text` with \a \b \f \n \r \t \v for those controls, other C0 controls and DEL as \xNN, C1
// controls (U+0080 to U+009F) as \u00NN and each byte of invalid UTF-8 as \xNN. Backslashes
// and printable text are kept as they are.
std::string EscapeControls(std::string_view text);

// True when EscapeControls would change `text`: it holds a control character or invalid UTF-8.
bool HasControls(std::string_view text);

}  // namespace quolm::base
