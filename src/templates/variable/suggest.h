// Suggestions for key paths that find nothing: the nearest existing key path when one differs
// by a small typing mistake ("page.titel" → "page.title").
#pragma once

#include <string>
#include <string_view>

#include "data/value.h"

namespace quolm::templates::variable {

// A key path that exists in `data` and differs from `keypath` in one segment by at most a
// few edits (or only by case); empty when there is none or `keypath` itself finds a value.
std::string SuggestKeyPath(std::string_view keypath, const data::TemplateData& data);

}  // namespace quolm::templates::variable
