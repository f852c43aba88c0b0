/*
 * Runs plugin programs and library scripts in one V8 isolate with limits on heap and stack, and
 * reports each run as a CallOutcome. Setup builds a shared context with the console and frozen
 * intrinsics; Compile and Call work there through wrapper functions cached by program id, while
 * CallLibrary keeps a separate context per library id. The methods that compile or run script
 * first lock and enter the isolate, then set the stack limit for the calling thread. Interrupt
 * takes no lock, so another thread can stop a running script, and its request stays in force until
 * ClearInterrupt. Running out of heap also ends a script by termination, which Failure tells apart
 * through out_of_memory_.
 */
#include "scripting/v8/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>

#include "scripting/v8/console.h"
#include "scripting/v8/convert.h"
#include "scripting/v8/hardening.h"

namespace quolm::scripting::v8 {

namespace js = ::v8;

namespace {

// JavaScript may use this much of the thread's stack below the point where it is entered;
// deep recursion then ends with a RangeError instead of overflowing the thread's stack.
constexpr uintptr_t kScriptStackBudget = uintptr_t{984} * 1024;
// Room kept free at the stack's end for the C++ frames of V8 and of this module.
constexpr uintptr_t kStackReserve = uintptr_t{192} * 1024;
// Headroom granted when the heap limit is near, so that the termination can unwind.
constexpr size_t kHeapHeadroom = size_t{32} << 20;
// Four steps of 32 MiB let the callback raise the heap limit by at most 128 MiB in total.
constexpr int kMaxHeapExtensions = 4;

js::Local<js::String> NewString(js::Isolate* isolate, const std::string& text) {
  return js::String::NewFromUtf8(isolate, text.data(), js::NewStringType::kNormal,
                                 static_cast<int>(text.size()))
      .FromMaybe(js::String::Empty(isolate));
}

// "<exception text> at <script>:<line>:<column>".
std::string DescribeException(js::Isolate* isolate, js::Local<js::Context> context,
                              const js::TryCatch& try_catch) {
  std::string text = "exception";
  js::Local<js::Value> exception = try_catch.Exception();
  if (!exception.IsEmpty()) {
    // Converting the thrown value may run its own toString, which can throw again. The inner
    // TryCatch keeps that second exception away from the one being described, and the text then
    // stays "exception".
    js::TryCatch inner(isolate);
    js::Local<js::String> str;
    if (exception->ToString(context).ToLocal(&str)) text = Utf8(isolate, str);
  }
  js::Local<js::Message> message = try_catch.Message();
  if (!message.IsEmpty()) {
    js::Local<js::Value> name = message->GetScriptResourceName();
    int line = message->GetLineNumber(context).FromMaybe(0);
    // V8 counts columns from 0 and the message from 1. An unknown column becomes -1 + 1 = 0.
    int column = message->GetStartColumn(context).FromMaybe(-1) + 1;
    if (name->IsString() && line > 0) {
      text += " at " + Utf8(isolate, name.As<js::String>()) + ":" + std::to_string(line) + ":" +
              std::to_string(column);
    }
  }
  return text;
}

// Recognises a plugin error by its `name` property, not by its class. Reading properties can run
// getters that throw; the inner TryCatch swallows that, and the outcome keeps what was set so far.
// The flag is set before the feature is read, so an error without a feature still counts as a
// plugin error.
void ReadPluginError(js::Isolate* isolate, js::Local<js::Context> context,
                     js::Local<js::Value> exception, CallOutcome* outcome) {
  if (exception.IsEmpty() || !exception->IsObject()) return;
  js::TryCatch inner(isolate);
  js::Local<js::Object> object = exception.As<js::Object>();
  js::Local<js::Value> name;
  if (!object->Get(context, NewString(isolate, "name")).ToLocal(&name)) return;
  if (!name->IsString() || Utf8(isolate, name.As<js::String>()) != "PluginError") return;
  outcome->plugin_error = true;
  js::Local<js::Value> feature;
  if (!object->Get(context, NewString(isolate, "pluginErrorFeature")).ToLocal(&feature)) return;
  if (feature->IsNullOrUndefined()) return;
  js::Local<js::String> text;
  if (feature->ToString(context).ToLocal(&text))
    outcome->plugin_error_feature = Utf8(isolate, text);
}

// Lowest address of the calling thread's stack, looked up once per thread because it does not
// change. 0 means the lookup failed, and the caller then skips the check against the stack's end.
uintptr_t ThreadStackLow() {
  thread_local uintptr_t low = [] {
    pthread_attr_t attr;
    void* addr = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return uintptr_t{0};
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return reinterpret_cast<uintptr_t>(addr);
  }();
  return low;
}

}  // namespace

// Array buffers live outside the V8 heap, so the heap limit does not bound them; this does.
// V8 is built without RTTI, so a subclass of its allocator links only when this module is
// compiled with -fno-rtti too; otherwise the default allocator is used unbounded.
#ifndef __GXX_RTTI
class V8Runtime::LimitedAllocator final : public js::ArrayBuffer::Allocator {
 public:
  explicit LimitedAllocator(size_t limit)
      : inner_(js::ArrayBuffer::Allocator::NewDefaultAllocator()), limit_(limit) {}
  void* Allocate(size_t length) override {
    // Null tells V8 that the allocation failed, which a script sees as a RangeError.
    if (!Reserve(length)) return nullptr;
    void* data = inner_->Allocate(length);
    // V8 does not call Free for a failed allocation, so the reservation has to be given back here.
    if (data == nullptr) used_ -= length;
    return data;
  }
  void* AllocateUninitialized(size_t length) override {
    if (!Reserve(length)) return nullptr;
    void* data = inner_->AllocateUninitialized(length);
    if (data == nullptr) used_ -= length;
    return data;
  }
  void Free(void* data, size_t length) override {
    inner_->Free(data, length);
    used_ -= length;
  }

 private:
  // Adds first and checks afterwards, so two threads cannot both claim the same remaining space.
  // With a limit of 100 and 80 in use, a request for 30 makes 110, is refused, and the count
  // returns to 80. The second test catches a sum that wrapped around, which would otherwise look
  // small enough.
  bool Reserve(size_t length) {
    size_t used = used_.fetch_add(length) + length;
    if (used > limit_ || used < length) {
      used_ -= length;
      return false;
    }
    return true;
  }
  std::unique_ptr<js::ArrayBuffer::Allocator> inner_;
  size_t limit_;
  std::atomic<size_t> used_{0};
};
#endif

std::unique_ptr<V8Runtime> V8Runtime::Create(const RuntimeLimits& limits, Host* host,
                                             std::string* error) {
  std::unique_ptr<V8Runtime> runtime(new V8Runtime());
  runtime->host_ = host;
  // On failure the unique_ptr destroys the half-built runtime, so the destructor must cope with
  // whatever Setup had reached.
  if (!runtime->Setup(limits, error)) return nullptr;
  return runtime;
}

// V8 has no RTTI, so UBSan's vptr checks cannot be applied to its classes.
__attribute__((no_sanitize("vptr"))) bool V8Runtime::Setup(const RuntimeLimits& limits,
                                                           std::string* error) {
#ifndef __GXX_RTTI
  allocator_ = new LimitedAllocator(limits.max_array_buffer_bytes);
#else
  allocator_ = js::ArrayBuffer::Allocator::NewDefaultAllocator();
#endif
  js::Isolate::CreateParams params;
  // The isolate only borrows the allocator; this object owns it and must keep it until after
  // Dispose.
  params.array_buffer_allocator = allocator_;
  params.constraints.ConfigureDefaultsFromHeapSize(0, limits.max_heap_bytes);
  // Atomics.wait then throws in a script instead of blocking the thread.
  params.allow_atomics_wait = false;
  isolate_ = js::Isolate::New(params);
  isolate_->SetData(0, this);
  // With the explicit policy, promise jobs run only at the checkpoints in Call and CallLibrary,
  // not whenever a call returns.
  isolate_->SetMicrotasksPolicy(js::MicrotasksPolicy::kExplicit);
  isolate_->AddNearHeapLimitCallback(NearHeapLimit, this);

  // The order matters: the lock gives this thread the isolate, the scope enters it, and only then
  // may the stack limit be set and handles be created.
  js::Locker locker(isolate_);
  js::Isolate::Scope isolate_scope(isolate_);
  SetStackLimitForThisThread();
  js::HandleScope handles(isolate_);
  js::Local<js::Context> context = js::Context::New(isolate_);
  js::Context::Scope context_scope(context);
  // The console must be installed before the prelude runs, because the prelude freezes the global
  // object and nothing can be added to it afterwards.
  if (!InstallConsole(isolate_, context, host_)) {
    *error = "install console: failed";
    return false;
  }
  js::TryCatch try_catch(isolate_);
  js::ScriptOrigin origin(isolate_, NewString(isolate_, "hardening.js"));
  js::Local<js::Script> script;
  if (!js::Script::Compile(context, NewString(isolate_, kHardeningPrelude), &origin)
           .ToLocal(&script) ||
      script->Run(context).IsEmpty()) {
    *error =
        "harden runtime: run hardening prelude: " + DescribeException(isolate_, context, try_catch);
    return false;
  }
  // Stored only once the prelude has succeeded, so Compile and Call do not see a context that is
  // partly frozen.
  context_.Reset(isolate_, context);
  return true;
}

__attribute__((no_sanitize("vptr"))) V8Runtime::~V8Runtime() {
  // Setup may not have run as far as creating the isolate; deleting a null allocator is harmless.
  if (isolate_ == nullptr) {
    delete allocator_;
    return;
  }
  {
    // The persistent handles belong to the isolate and must be released while it is alive and
    // locked. The block ends before Dispose, which requires that no thread still has the isolate
    // entered.
    js::Locker locker(isolate_);
    js::Isolate::Scope isolate_scope(isolate_);
    wrappers_.clear();
    libraries_.clear();
    context_.Reset();
  }
  isolate_->Dispose();
  // Disposing the isolate frees its remaining array buffers through the allocator, so the
  // allocator goes last.
  delete allocator_;
}

// V8 calls this while an allocation is under way, and the script stops only at its next interrupt
// check. The raised limit lets it get that far: from 256 MiB the steps are 288, 320, 352 and 384
// MiB. After that the limit is returned unchanged, and V8 ends the process if it still cannot get
// memory.
size_t V8Runtime::NearHeapLimit(void* data, size_t current_limit, size_t /*initial_limit*/) {
  auto* self = static_cast<V8Runtime*>(data);
  self->out_of_memory_ = true;
  self->isolate_->TerminateExecution();
  if (self->heap_extensions_ >= kMaxHeapExtensions) return current_limit;
  ++self->heap_extensions_;
  return current_limit + kHeapHeadroom;
}

// The address of a local variable stands for the current stack depth, and the stack grows
// downwards. Take a 1024 KiB stack entered 24 KiB below its top: the budget alone would put the
// limit 16 KiB above the low end, so the reserve raises it to 192 KiB and the script gets 808 KiB.
// The result depends on thread and depth, so it has to be set again on each entry.
void V8Runtime::SetStackLimitForThisThread() {
  char here;
  auto position = reinterpret_cast<uintptr_t>(&here);
  uintptr_t limit = position > kScriptStackBudget ? position - kScriptStackBudget : 0;
  uintptr_t low = ThreadStackLow();
  if (low != 0) limit = std::max(limit, low + kStackReserve);
  isolate_->SetStackLimit(limit);
}

// Returns the function a program evaluates to, running its text only the first time an id is seen.
// The id alone is the key, so changed text needs a new id. An empty result means either that
// `not_callable` is set and nothing was thrown, or that the exception is in the caller's TryCatch.
// Failures are not cached, so the next use tries again.
js::MaybeLocal<js::Function> V8Runtime::WrapperFor(const ProgramSource& program,
                                                   js::Local<js::Context> context,
                                                   js::TryCatch& try_catch, bool* not_callable) {
  auto it = wrappers_.find(program.id);
  if (it != wrappers_.end()) return it->second.Get(isolate_);
  js::ScriptOrigin origin(isolate_, NewString(isolate_, program.name));
  js::Local<js::Script> script;
  js::Local<js::Value> result;
  if (!js::Script::Compile(context, NewString(isolate_, program.text), &origin).ToLocal(&script) ||
      !script->Run(context).ToLocal(&result)) {
    return {};
  }
  if (!result->IsFunction()) {
    *not_callable = true;
    return {};
  }
  wrappers_.emplace(program.id, js::Global<js::Function>(isolate_, result.As<js::Function>()));
  return result.As<js::Function>();
}

// Runs the program's top level as well as parsing it, and leaves the wrapper in the cache, so a
// later Call with the same id skips both.
bool V8Runtime::Compile(const ProgramSource& program, std::string* error) {
  js::Locker locker(isolate_);
  js::Isolate::Scope isolate_scope(isolate_);
  EnterLocked();
  js::HandleScope handles(isolate_);
  js::Local<js::Context> context = context_.Get(isolate_);
  js::Context::Scope context_scope(context);
  js::TryCatch try_catch(isolate_);
  bool not_callable = false;
  if (!WrapperFor(program, context, try_catch, &not_callable).IsEmpty()) return true;
  *error = not_callable ? "compiled program is not a function"
                        : DescribeException(isolate_, context, try_catch);
  return false;
}

// Checks syntax only: the unbound script is not run or cached, so neither the context nor
// wrappers_ changes.
bool V8Runtime::CompilesAsScript(const std::string& source, std::string* error) {
  js::Locker locker(isolate_);
  js::Isolate::Scope isolate_scope(isolate_);
  SetStackLimitForThisThread();
  js::HandleScope handles(isolate_);
  js::Local<js::Context> context = context_.Get(isolate_);
  js::Context::Scope context_scope(context);
  js::TryCatch try_catch(isolate_);
  js::ScriptOrigin origin(isolate_, NewString(isolate_, "check.js"));
  js::ScriptCompiler::Source script_source(NewString(isolate_, source), origin);
  if (!js::ScriptCompiler::CompileUnboundScript(isolate_, &script_source).IsEmpty()) return true;
  *error = DescribeException(isolate_, context, try_catch);
  return false;
}

CallOutcome V8Runtime::Call(const ProgramSource& program, const JsValue& bindings,
                            const std::vector<JsValue>& args) {
  CallOutcome outcome;
  js::Locker locker(isolate_);
  js::Isolate::Scope isolate_scope(isolate_);
  EnterLocked();
  js::HandleScope handles(isolate_);
  js::Local<js::Context> context = context_.Get(isolate_);
  js::Context::Scope context_scope(context);
  js::TryCatch try_catch(isolate_);

  auto failed = [&]() { return Failure(context, try_catch); };

  bool not_callable = false;
  js::Local<js::Function> wrapper;
  if (!WrapperFor(program, context, try_catch, &not_callable).ToLocal(&wrapper)) {
    if (not_callable) {
      outcome.status = CallOutcome::Status::kNotCallable;
      return outcome;
    }
    return failed();
  }

  std::vector<js::Local<js::Value>> items;
  items.reserve(args.size());
  for (const JsValue& arg : args) items.push_back(ToV8(isolate_, context, arg));
  // The wrapper takes exactly two arguments: the bindings, or null when there are none, and one
  // array holding the call's arguments.
  js::Local<js::Value> argv[2] = {
      bindings.kind == JsValue::Kind::kUndefined ? js::Null(isolate_).As<js::Value>()
                                                 : ToV8(isolate_, context, bindings),
      js::Array::New(isolate_, items.data(), items.size()),
  };
  js::Local<js::Value> result;
  if (!wrapper->Call(context, js::Undefined(isolate_), 2, argv).ToLocal(&result)) return failed();

  // Jobs a plugin queued must run now, under supervision, and never in a later evaluation.
  isolate_->PerformMicrotaskCheckpoint();
  // A queued job can be terminated or hit the heap limit even though the call itself returned
  // normally, so the state is checked again before the result is used.
  if (try_catch.HasCaught() || try_catch.HasTerminated() || out_of_memory_) return failed();
  // The checkpoint has already drained the job queue, so a promise still pending here waits for
  // something that no queued job will deliver.
  if (result->IsPromise()) {
    auto promise = result.As<js::Promise>();
    switch (promise->State()) {
      case js::Promise::kFulfilled:
        result = promise->Result();
        break;
      case js::Promise::kRejected:
        promise->MarkAsHandled();
        // Throwing the rejection reason puts it into try_catch, so Failure describes a rejected
        // promise just like an ordinary throw.
        isolate_->ThrowException(promise->Result());
        return failed();
      case js::Promise::kPending:
        outcome.status = CallOutcome::Status::kException;
        outcome.message = "plugin returned a promise that never settled";
        return outcome;
    }
  }
  std::string error;
  if (!FromV8(isolate_, context, result, &outcome.value, &error)) {
    // No message means that an exception or a termination stopped the conversion. With a message,
    // a limit was exceeded, and outcome.value may hold a partly converted result.
    if (error.empty()) return failed();
    outcome.status = CallOutcome::Status::kException;
    outcome.message = "cannot convert the plugin result: " + error;
  }
  return outcome;
}

CallOutcome V8Runtime::Failure(js::Local<js::Context> context, const js::TryCatch& try_catch) {
  CallOutcome outcome;
  // This test must come first: the heap callback also terminates execution, so HasTerminated alone
  // would report running out of memory as an interrupt. Only the last branch reads the exception,
  // since doing so may run script code.
  if (out_of_memory_) {
    outcome.status = CallOutcome::Status::kOutOfMemory;
  } else if (try_catch.HasTerminated()) {
    outcome.status = CallOutcome::Status::kInterrupted;
  } else {
    outcome.status = CallOutcome::Status::kException;
    outcome.message = DescribeException(isolate_, context, try_catch);
    ReadPluginError(isolate_, context, try_catch.Exception(), &outcome);
  }
  return outcome;
}

CallOutcome V8Runtime::CallLibrary(uint64_t library_id,
                                   const std::vector<const ProgramSource*>& scripts,
                                   const std::string& function, const std::vector<JsValue>& args) {
  js::Locker locker(isolate_);
  js::Isolate::Scope isolate_scope(isolate_);
  EnterLocked();
  js::HandleScope handles(isolate_);
  // The first call for an id creates the entry and its context. Both stay until the runtime is
  // destroyed, so globals set by a library's scripts are still there in later calls.
  Library& library = libraries_[library_id];
  if (library.context.IsEmpty()) library.context.Reset(isolate_, js::Context::New(isolate_));
  js::Local<js::Context> context = library.context.Get(isolate_);
  js::Context::Scope context_scope(context);
  js::TryCatch try_catch(isolate_);

  for (const ProgramSource* script : scripts) {
    // Scripts run in the given order, once per library context, and are recorded only after they
    // succeed. If the second of three throws, the next call skips the first and starts again at
    // the second.
    if (library.evaluated.count(script->id) > 0) continue;
    js::ScriptOrigin origin(isolate_, NewString(isolate_, script->name));
    js::Local<js::Script> compiled;
    if (!js::Script::Compile(context, NewString(isolate_, script->text), &origin)
             .ToLocal(&compiled) ||
        compiled->Run(context).IsEmpty()) {
      return Failure(context, try_catch);
    }
    library.evaluated.insert(script->id);
  }

  js::Local<js::Value> callee;
  // The function is looked up as a property of the global object. A top-level `function` or `var`
  // is found this way, while a top-level `const` or `let` is not.
  if (!context->Global()->Get(context, NewString(isolate_, function)).ToLocal(&callee)) {
    return Failure(context, try_catch);
  }
  if (!callee->IsFunction()) {
    CallOutcome outcome;
    outcome.status = CallOutcome::Status::kNotCallable;
    return outcome;
  }
  std::vector<js::Local<js::Value>> argv;
  argv.reserve(args.size());
  for (const JsValue& arg : args) argv.push_back(ToV8(isolate_, context, arg));
  js::Local<js::Value> result;
  // Unlike the wrapper in Call, a library function receives its arguments one by one.
  if (!callee.As<js::Function>()
           ->Call(context, js::Undefined(isolate_), static_cast<int>(argv.size()), argv.data())
           .ToLocal(&result)) {
    return Failure(context, try_catch);
  }
  // Jobs the library queued run now, under supervision, and never in another evaluation.
  isolate_->PerformMicrotaskCheckpoint();
  if (try_catch.HasCaught() || try_catch.HasTerminated() || out_of_memory_) {
    return Failure(context, try_catch);
  }
  CallOutcome outcome;
  std::string error;
  if (!FromV8(isolate_, context, result, &outcome.value, &error)) {
    if (error.empty()) return Failure(context, try_catch);
    outcome.status = CallOutcome::Status::kException;
    outcome.message = "cannot convert the library result: " + error;
  }
  return outcome;
}

void V8Runtime::Interrupt() {
  // The flag is set before the termination is requested, so a thread that enters the isolate in
  // between still sees it in EnterLocked. Taking the Locker here would wait for the very script
  // that is to be stopped.
  interrupt_requested_ = true;
  isolate_->TerminateExecution();
}

void V8Runtime::ClearInterrupt() {
  // Waits until a running call has left the isolate, so the request is not withdrawn from under a
  // script that is still being stopped.
  js::Locker locker(isolate_);
  interrupt_requested_ = false;
  isolate_->CancelTerminateExecution();
}

// Common start of Compile, Call and CallLibrary. The caller must already hold the Locker and have
// entered the isolate.
void V8Runtime::EnterLocked() {
  SetStackLimitForThisThread();
  // A termination requested while no thread held the isolate can be lost when the Locker
  // restores this thread's saved interrupt state; request it again now that we hold it.
  if (interrupt_requested_) isolate_->TerminateExecution();
}

}  // namespace quolm::scripting::v8
