// JSON reading into template data (numbers become doubles, objects plain maps, arrays
// generic lists) and JSON writing in the program's one output form.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "data/value.h"

namespace quolm::data {

// Nesting deeper than this is refused by the readers, so that no later recursive walk
// (copying, merging, printing, freeing) can run out of stack, even on a worker thread's
// smaller stack. Real site data nests a handful of levels.
inline constexpr int kMaxDepth = 1000;

// Decodes a JSON object. Errors carry the reader's message ("json: ..."); a top level that is
// not an object is an error too.
base::Result<TemplateData> UnmarshalJSON(std::string_view bytes);
// Decodes any JSON value.
base::Result<Value> DecodeJSON(std::string_view bytes);

struct JSONOptions {
  // Indentation unit ("\t" for the program's indented files); empty writes compact JSON.
  std::string indent;
  // Written at the start of every line after the first when indenting.
  std::string prefix;
  // Writes < > & as \u003c \u003e \u0026.
  bool escape_html = true;
  // Turns an opaque value into one that can be written; without it opaque values are null.
  std::function<Value(const OpaqueRef&)> opaque;
};

// Writes a value as JSON: keys sorted (non-string keys by their text form), U+2028/U+2029
// escaped, invalid UTF-8 as \ufffd, integers in decimal, floats in the shortest form that
// reads back (exponent form below 1e-6 and from 1e21 on), null lists and maps as null. NaN
// and infinities cannot be written and give an error. No final line break.
base::Result<std::string> EncodeJSON(const Value& value, const JSONOptions& options = {});

}  // namespace quolm::data
