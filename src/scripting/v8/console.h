// The `console` object of plugins: loggers that write "[name] LEVEL message" lines through
// the engine's host, which serialises them under the process-wide console lock.
#pragma once

#include <v8.h>

#include "scripting/backend.h"

namespace quolm::scripting::v8 {

// Installs `console` on the context's global object. The host must outlive the context.
bool InstallConsole(::v8::Isolate* isolate, ::v8::Local<::v8::Context> context, Host* host);

}  // namespace quolm::scripting::v8
