// Errors of the YAML and JSON readers for a file read by name: the file and the line (and
// column) where reading stopped lead the message, in the form editors jump to.
#pragma once

#include <string_view>

#include "base/error.h"

namespace quolm::data {

// "yaml: line 3: did not find expected key" read from site.yaml becomes
// "site.yaml:3: did not find expected key"; "json: parse error at line 2, column 5: ..."
// becomes "theme.json:2:5: ..."; a message without a position gets "site.yaml: " in front.
// The result wraps `reader_error`, which stays its cause.
base::Error InFile(std::string_view file, const base::Error& reader_error);

}  // namespace quolm::data
