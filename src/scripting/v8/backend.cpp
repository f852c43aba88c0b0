#include "scripting/backend.h"

#include <libplatform/libplatform.h>
#include <v8.h>

#include <memory>
#include <mutex>

#include "scripting/v8/runtime.h"

namespace quolm::scripting::v8 {

namespace js = ::v8;

namespace {

class V8Backend final : public Backend {
 public:
  explicit V8Backend(Host* host) : host_(host) {}

  std::unique_ptr<Runtime> NewRuntime(const RuntimeLimits& limits, std::string* error) override {
    return V8Runtime::Create(limits, host_, error);
  }

 private:
  Host* host_;
};

// V8 is initialised once per process and never torn down: runtimes may be alive in other
// threads until the process ends.
// V8 has no RTTI, so UBSan's vptr checks cannot be applied to its classes.
__attribute__((no_sanitize("vptr"))) void InitializeV8() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Highlighting makes a few thousand short calls per runtime. With the default budget the
    // optimizing compiler recompiles highlight.js's functions over and over while a runtime
    // warms up, which cost more than it saved below about 5,000 calls. About eight times the
    // default budget leaves optimizing to code that stays hot: a 1,000-page build ran 14 %
    // faster, a 10,000-page one as fast.
    js::V8::SetFlagsFromString("--interrupt-budget=1048576");
    js::Platform* platform = js::platform::NewDefaultPlatform().release();
    js::V8::InitializePlatform(platform);
    js::V8::Initialize();
  });
}

}  // namespace

}  // namespace quolm::scripting::v8

extern "C" __attribute__((visibility("default"))) quolm::scripting::Backend* QuolmCreateV8Backend(
    int abi_version, quolm::scripting::Host* host) {
  if (abi_version != quolm::scripting::kBackendAbiVersion) return nullptr;
  quolm::scripting::v8::InitializeV8();
  return new quolm::scripting::v8::V8Backend(host);
}
