// Loads the V8 backend module on first use, exactly once per process: V8 costs tens of
// milliseconds to load, which commands that run no script must not pay.
#pragma once

#include "base/error.h"
#include "scripting/backend.h"

namespace quolm::scripting {

// Environment variable that names the backend module file explicitly (tests and benchmarks);
// otherwise the module is looked up next to the running executable, then in lib/quolmctl/
// beside its bin/ directory (an installed prefix).
inline constexpr const char* kBackendPathVariable = "QUOLM_V8_ENGINE";

// The process's backend; the same result (backend or error) on every call.
base::Result<Backend*> LoadBackend();

}  // namespace quolm::scripting
