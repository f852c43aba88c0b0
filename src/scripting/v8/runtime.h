// One V8 isolate with a hardened context and the console: the interpreter instance that the
// engine pools. Each runtime caches the wrapper function of every program it has run.
#pragma once

#include <v8.h>

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "scripting/backend.h"

namespace quolm::scripting::v8 {

class V8Runtime final : public Runtime {
 public:
  static std::unique_ptr<V8Runtime> Create(const RuntimeLimits& limits, Host* host,
                                           std::string* error);
  ~V8Runtime() override;

  bool Compile(const ProgramSource& program, std::string* error) override;
  CallOutcome Call(const ProgramSource& program, const JsValue& bindings,
                   const std::vector<JsValue>& args) override;
  bool CompilesAsScript(const std::string& source, std::string* error) override;
  CallOutcome CallLibrary(uint64_t library, const std::vector<const ProgramSource*>& scripts,
                          const std::string& function, const std::vector<JsValue>& args) override;
  void Interrupt() override;
  void ClearInterrupt() override;
  bool Reusable() const override { return !out_of_memory_.load(); }

 private:
  class LimitedAllocator;
  struct Library {
    ::v8::Global<::v8::Context> context;
    std::unordered_set<uint64_t> evaluated;
  };
  V8Runtime() = default;

  bool Setup(const RuntimeLimits& limits, std::string* error);
  // Compiles and runs `program` in the current scopes; the wrapper function or empty.
  ::v8::MaybeLocal<::v8::Function> WrapperFor(const ProgramSource& program,
                                              ::v8::Local<::v8::Context> context,
                                              ::v8::TryCatch& try_catch, bool* not_callable);
  void SetStackLimitForThisThread();
  // Per-entry setup once the thread holds the isolate's Locker.
  void EnterLocked();
  // The outcome of a script that failed under `try_catch` (exception, interrupt or memory).
  CallOutcome Failure(::v8::Local<::v8::Context> context, const ::v8::TryCatch& try_catch);
  static size_t NearHeapLimit(void* data, size_t current_limit, size_t initial_limit);

  Host* host_ = nullptr;
  ::v8::Isolate* isolate_ = nullptr;
  // Owned; a raw pointer so that its deletion stays in the destructor (see there).
  ::v8::ArrayBuffer::Allocator* allocator_ = nullptr;
  ::v8::Global<::v8::Context> context_;
  std::unordered_map<uint64_t, ::v8::Global<::v8::Function>> wrappers_;
  std::unordered_map<uint64_t, Library> libraries_;
  std::atomic<bool> out_of_memory_{false};
  std::atomic<bool> interrupt_requested_{false};
  int heap_extensions_ = 0;
};

}  // namespace quolm::scripting::v8
