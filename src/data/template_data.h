// Key paths, truthiness and the other free functions around TemplateData; the map's own
// operations (Get, Set, Merge, Clone, ...) are declared with the class in value.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "data/value.h"

namespace quolm::data {

// A parsed mutation key path: `path` holds the branch segments, `key` the last segment.
struct TemplateDataKeyPath {
  std::string raw;
  std::vector<std::string> path;
  std::string key;
};

// Parses a key path for Set/Add/Replace/Append. Errors: "empty key path",
// "empty path segment", "function-style segments are not valid mutation keys".
base::Result<TemplateDataKeyPath> ParseKeyPath(std::string_view raw);

// Truthiness of any value: null never; booleans by value; strings, lists and maps when
// non-empty (a null list or map is not truthy); opaque references when not null; numbers and
// structured opaque objects always (0 is truthy).
bool IsTruthy(const Value& value);

// One step of a key path from `current` (a map entry or a 1-based list position); null when
// the step leads nowhere.
Value Step(const Value& current, std::string_view segment);

// Applies a key-path function ("keys", "length", "count") to `current`; null for an unknown
// name.
Value ApplyFunction(const Value& current, std::string_view name);

// Deep copy of one value, with the rules of TemplateData::Clone.
Value CloneValue(const Value& value);

}  // namespace quolm::data
