// Conversion between template values and the plain values handed to the script backend.
// Maps and lists are copied, so a plugin can never modify the caller's data; strings are
// immutable and shared, never copied.
#pragma once

#include "base/error.h"
#include "data/value.h"
#include "scripting/backend.h"

namespace quolm::scripting {

// Into the interpreter: absent and null become null, maps plain objects, lists arrays, opaque
// objects null (they have no data form). Fails only for data nested deeper than the limit.
base::Result<JsValue> ToJs(const data::Value& value);
// A bindings map: null becomes null.
base::Result<JsValue> ToJs(const data::TemplateData& bindings);

// Out of the interpreter: undefined and null become absent (null).
data::Value FromJs(JsValue&& value);

}  // namespace quolm::scripting
