// Conversion between V8 values and the plain values that cross the engine boundary.
// Results are bounded in depth and size so that cyclic or exploding values fail cleanly.
#pragma once

#include <v8.h>

#include <string>

#include "scripting/backend.h"

namespace quolm::scripting::v8 {

::v8::Local<::v8::Value> ToV8(::v8::Isolate* isolate, ::v8::Local<::v8::Context> context,
                              const JsValue& value);

// Converts a script result. Returns false with a message in `error` when the value cannot be
// converted; when the failure is a thrown exception (a getter or proxy trap threw, or the
// script was terminated) `error` stays empty and the exception is pending in the caller's
// TryCatch.
bool FromV8(::v8::Isolate* isolate, ::v8::Local<::v8::Context> context,
            ::v8::Local<::v8::Value> value, JsValue* out, std::string* error);

// UTF-8 text of a V8 string; unpaired surrogates become U+FFFD.
std::string Utf8(::v8::Isolate* isolate, ::v8::Local<::v8::String> text);

}  // namespace quolm::scripting::v8
