// YAML reading into template data (YAML 1.2 core schema) and YAML writing in the program's
// one output form (sorted keys, 4-space indentation, literal blocks for multi-line text).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "data/value.h"

namespace quolm::data {

// Decodes the first document of a YAML stream whose top level is a mapping. Nested mappings
// become plain maps (maps with non-string keys when a key is not a string; the top level's
// keys are turned into their text forms), sequences generic lists. An empty document or a
// null top level gives an empty map. Errors read "yaml: line N: <problem>".
base::Result<TemplateData> UnmarshalYAML(std::string_view bytes);
// Decodes the first document, whatever its top level; null for an empty stream.
base::Result<Value> DecodeYAML(std::string_view bytes);

// How a plain (unquoted, untagged) scalar reads: null, bool, int, float or string.
Value ResolvePlainScalar(std::string_view text);

// Writes a value as a YAML document ending in a line break. Map keys are sorted; strings that
// would read back as another kind are quoted; multi-line strings use literal block style.
// Opaque values are written by their text form.
std::string EncodeYAML(const Value& value);

}  // namespace quolm::data
