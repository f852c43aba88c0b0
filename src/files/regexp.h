// Regular expressions compiled once per process: the same patterns come back for every page of
// a build (a layout's conditions, the listing filters).
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace re2 {
class RE2;
}

namespace quolm::files {

// The compiled `pattern`, shared; for an invalid one, an error holding RE2's own text, which
// callers put in context. The cache is emptied when full rather than growing without bound on
// patterns taken from data.
base::Result<std::shared_ptr<const re2::RE2>> CompiledRegexp(const std::string& pattern);

}  // namespace quolm::files
