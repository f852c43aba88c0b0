/*
 * Runs scripts on pooled runtimes under time and memory limits. A call converts its arguments to
 * plain script values, borrows a runtime, arms the watchdog, runs, disarms, and turns the outcome
 * into a value or an error. Runtimes rest in an array of atomic slots, with a locked overflow list
 * behind it, and are created only when both yield nothing. Compiled plugin programs and accepted
 * binding keys are cached under locks of their own.
 */
#include "scripting/engine.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "scripting/backend_loader.h"
#include "scripting/errors.h"
#include "scripting/value_convert.h"
#include "scripting/watchdog.h"
#include "scripting/wrapper.h"

namespace quolm::scripting {

namespace {

// Starts at 1, so the default id 0 of a program source is never handed out.
std::atomic<uint64_t> next_program_id{1};

std::string DurationText(std::chrono::milliseconds d) {
  // Whole seconds are shortened: 2000 ms reads "2s", 1500 ms reads "1500ms".
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

std::string CodeExcerpt(std::string_view code) {
  if (code.size() <= 80) return base::Quote(code);
  return base::Quote(std::string(code.substr(0, 80)) + "\xE2\x80\xA6");
}

// A binding key reaches the compiled text verbatim, so everything but identifier characters
// is refused before the interpreter judges the rest (reserved words, Unicode classes).
bool HasOnlyIdentifierBytes(std::string_view key) {
  if (key.empty()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    auto c = static_cast<unsigned char>(key[i]);
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    bool digit = c >= '0' && c <= '9';
    // Bytes from 0x80 up pass here and are left to the interpreter. "a1" passes; "1a" and "a b" do
    // not.
    if (!(letter || c >= 0x80 || (digit && i > 0))) return false;
  }
  return true;
}

}  // namespace

uint64_t Engine::NewId() { return next_program_id++; }

Engine::Engine(Options options) : options_(options) {}

Engine::~Engine() {
  // Empty slots hold null, which delete ignores; the overflow list frees its own entries. No
  // evaluation may still be running, since it would return its runtime to a destroyed engine.
  for (FreeSlot& slot : free_) delete slot.pooled.load();
}

Engine& Engine::Shared() {
  // Never deleted, so it stays usable while other static objects are destroyed at exit.
  static Engine* shared = new Engine(Options{});
  return *shared;
}

size_t Engine::ProgramCount() const {
  std::shared_lock lock(cache_mutex_);
  return cache_.size();
}

namespace {

// Each thread's home in the free list: consecutive threads get distinct slots.
size_t HomeSlot(size_t slots) {
  static std::atomic<size_t> next_thread{0};
  // Drawn once per thread and kept: with 8 slots, the thread numbered 10 has slot 2 as its home.
  thread_local const size_t home = next_thread.fetch_add(1, std::memory_order_relaxed);
  return home % slots;
}

}  // namespace

base::Result<Engine::Pooled*> Engine::Acquire() {
  size_t home = HomeSlot(kFreeSlots);
  // The exchange takes the runtime and empties the slot in one step, so two threads cannot get the
  // same one. Acquire pairs with the release in Release, making the previous user's writes
  // visible.
  if (Pooled* pooled = free_[home].pooled.exchange(nullptr, std::memory_order_acquire)) {
    return pooled;
  }
  for (size_t i = 1; i < kFreeSlots; ++i) {
    std::atomic<Pooled*>& slot = free_[(home + i) % kFreeSlots].pooled;
    // A plain load passes over empty slots without the cost of an atomic write; the exchange may
    // still find null if another thread was quicker.
    if (slot.load(std::memory_order_relaxed) == nullptr) continue;
    if (Pooled* pooled = slot.exchange(nullptr, std::memory_order_acquire)) return pooled;
  }
  {
    std::lock_guard lock(overflow_mutex_);
    if (!overflow_.empty()) {
      Pooled* pooled = overflow_.back().release();
      overflow_.pop_back();
      return pooled;
    }
  }
  base::Result<Backend*> backend = LoadBackend();
  if (!backend.ok()) return backend.error();
  RuntimeLimits limits{options_.max_heap_bytes, options_.max_array_buffer_bytes};
  std::string error;
  std::unique_ptr<Runtime> runtime = (*backend)->NewRuntime(limits, &error);
  if (runtime == nullptr) return base::Error::New("scripting: " + error);
  // The caller owns the result and must either hand it to Release or delete it.
  return new Pooled(std::move(runtime));
}

void Engine::Release(Pooled* pooled) {
  size_t home = HomeSlot(kFreeSlots);
  for (size_t i = 0; i < kFreeSlots; ++i) {
    std::atomic<Pooled*>& slot = free_[(home + i) % kFreeSlots].pooled;
    Pooled* empty = nullptr;
    // The load skips occupied slots cheaply; the compare-exchange then fills the slot only if it
    // is still empty, so no parked runtime is overwritten and leaked.
    if (slot.load(std::memory_order_relaxed) == nullptr &&
        slot.compare_exchange_strong(empty, pooled, std::memory_order_release,
                                     std::memory_order_relaxed)) {
      return;
    }
  }
  std::lock_guard lock(overflow_mutex_);
  overflow_.emplace_back(pooled);
}

base::Error Engine::EnsureUsable(const Context& context) const {
  if (closed_) return ErrClosed();
  return context.Err();
}

// Looks up the cache under a shared lock, and on a miss compiles once without any cache lock, so
// other lookups go on meanwhile. Failed compiles are not cached and are tried again on the next
// request.
base::Result<std::shared_ptr<const Program>> Engine::ProgramForPlugin(
    std::string_view code, const std::vector<std::string>& sorted_keys) {
  std::string key = PluginCacheKey(code, sorted_keys);
  {
    std::shared_lock lock(cache_mutex_);
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
  }
  auto program = std::make_shared<Program>();
  program->id = NewId();
  program->name = std::string(kPluginProgramName);
  program->text = PluginWrapperSource(code, sorted_keys);

  base::Result<Pooled*> pooled = Acquire();
  if (!pooled.ok()) return pooled.error();
  std::string error;
  bool compiled = (*pooled)->runtime->Compile(*program, &error);
  // Returned before the result is examined, because a syntax error does not use up the runtime.
  Release(*pooled);
  if (!compiled) {
    return base::Error::New("scripting: compile " + CodeExcerpt(code) + ": " + error);
  }
  std::unique_lock lock(cache_mutex_);
  // If two threads compiled the same code, the first to insert wins and the other gets that
  // program, so all callers share one id.
  auto [it, inserted] = cache_.emplace(std::move(key), std::move(program));
  return it->second;
}

base::Result<bool> Engine::BindingKeyIsValid(const std::string& key) {
  // Must come before the key is pasted into source text below: without it, a key holding "}" or
  // ":" could change the meaning of the snippet.
  if (!HasOnlyIdentifierBytes(key)) return false;
  {
    std::lock_guard lock(keys_mutex_);
    if (valid_keys_.count(key) > 0) return true;
  }
  base::Result<Pooled*> pooled = Acquire();
  if (!pooled.ok()) return pooled.error();
  std::string error;
  // Destructuring in strict mode puts the key where a constant is declared, so a reserved word
  // such as "class", which passes the byte check, fails here. The function is only compiled, never
  // called.
  bool valid = (*pooled)->runtime->CompilesAsScript(
      "(function (b) { \"use strict\"; const { " + key + " } = b; return undefined; })", &error);
  Release(*pooled);
  if (valid) {
    std::lock_guard lock(keys_mutex_);
    valid_keys_.insert(key);
  }
  return valid;
}

base::Result<data::Value> Engine::Evaluate(const Context& context, const Program& program,
                                           const data::TemplateData& bindings,
                                           std::span<const data::Value> args,
                                           std::string_view plugin_path) {
  if (base::Error error = EnsureUsable(context)) return error;
  // Bindings and arguments are converted before a runtime is acquired, so a value that cannot be
  // converted does not occupy one.
  base::Result<JsValue> js_bindings = ToJs(bindings);
  if (!js_bindings.ok()) return js_bindings.error();
  std::vector<JsValue> js_args;
  js_args.reserve(args.size());
  for (const data::Value& arg : args) {
    base::Result<JsValue> converted = ToJs(arg);
    if (!converted.ok()) return converted.error();
    js_args.push_back(std::move(*converted));
  }
  return Supervised(
      context, [&](Runtime& runtime) { return runtime.Call(program, *js_bindings, js_args); },
      plugin_path, "scripting: compiled plugin wrapper is not callable");
}

base::Result<data::Value> Engine::CallLibrary(const Context& context, uint64_t library,
                                              const std::vector<const Program*>& scripts,
                                              const std::string& function,
                                              std::span<const data::Value> args) {
  if (base::Error error = EnsureUsable(context)) return error;
  std::vector<JsValue> js_args;
  js_args.reserve(args.size());
  for (const data::Value& arg : args) {
    base::Result<JsValue> converted = ToJs(arg);
    if (!converted.ok()) return converted.error();
    js_args.push_back(std::move(*converted));
  }
  return Supervised(
      context,
      [&](Runtime& runtime) { return runtime.CallLibrary(library, scripts, function, js_args); },
      "", "scripting: library function " + base::Quote(function) + " is not callable");
}

// Shared path of plugin and library calls: the callback makes the actual call, and everything
// around it is the same for both.
base::Result<data::Value> Engine::Supervised(const Context& context,
                                             const std::function<CallOutcome(Runtime&)>& call,
                                             std::string_view plugin_path,
                                             const std::string& not_callable) {
  base::Result<Pooled*> acquired = Acquire();
  if (!acquired.ok()) return acquired.error();
  // Owns the runtime from here on; unless it is released to the pool below, it is destroyed on
  // return.
  std::unique_ptr<Pooled> pooled(*acquired);
  Runtime& runtime = *pooled->runtime;

  // Supervision: the watchdog interrupts the runtime at the earliest bound. The bound's error
  // is made only when it fires: formatting it cost an allocation per call.
  enum class Bound { kNone, kEvalTimeout, kMaxEvalTime } bound = Bound::kNone;
  bool supervised = context.CanBeDone() || options_.eval_timeout.count() > 0 ||
                    options_.max_eval_time.count() > 0;
  if (supervised) {
    // Read once, so both engine limits are measured from the same instant.
    auto now = Watchdog::Clock::now();
    // The maximum stands for no time limit and remains when only a cancellable context without a
    // deadline needs watching.
    auto deadline = Watchdog::Clock::time_point::max();
    if (options_.max_eval_time.count() > 0) {
      deadline = now + options_.max_eval_time;
      bound = Bound::kMaxEvalTime;
    }
    // The shorter limit wins, and on a tie the evaluation timeout does. With a timeout of 2 s and
    // a maximum of 5 s, the deadline is 2 s away and the bound is kEvalTimeout.
    if (options_.eval_timeout.count() > 0 && now + options_.eval_timeout <= deadline) {
      deadline = now + options_.eval_timeout;
      bound = Bound::kEvalTimeout;
    }
    if (auto context_deadline = context.deadline();
        context_deadline && *context_deadline < deadline) {
      deadline = *context_deadline;
    }
    pooled->slot.Arm(context.CanBeDone() ? &context : nullptr, deadline);
  }

  CallOutcome outcome = call(runtime);

  base::Error reason;
  // Disarming comes before the runtime can go back to the pool, so a late interrupt cannot hit the
  // next borrower. If the bound fired just as the script finished, the interrupt is cleared and
  // the outcome's status still decides the result.
  if (supervised && pooled->slot.Disarm(&reason)) {
    runtime.ClearInterrupt();
    if (!reason) {
      reason = bound != Bound::kMaxEvalTime
                   ? ErrDeadlineExceeded()
                   : base::Error::New("evaluation exceeded its time limit of " +
                                      DurationText(options_.max_eval_time));
    }
  }
  // A runtime stopped in the middle of a script may hold queued jobs of that script; it is
  // never handed to another evaluation.
  bool reusable = runtime.Reusable() && outcome.status != CallOutcome::Status::kInterrupted &&
                  outcome.status != CallOutcome::Status::kOutOfMemory;
  // A script that merely threw leaves its runtime reusable if the runtime agrees. The outcome is
  // plain data, so it can be read after the runtime has gone to another thread.
  if (reusable) Release(pooled.release());

  switch (outcome.status) {
    case CallOutcome::Status::kOk:
      return FromJs(std::move(outcome.value));
    case CallOutcome::Status::kNotCallable:
      return base::Error::New(not_callable);
    case CallOutcome::Status::kOutOfMemory:
      // The shift turns bytes into whole MiB: 67108864 gives 64.
      return base::Error::New("scripting: script exceeded the memory limit of " +
                              std::to_string(options_.max_heap_bytes >> 20) + " MiB");
    case CallOutcome::Status::kInterrupted: {
      // Without a reason from the watchdog, the bare termination text is used.
      base::Error interruption = reason ? base::Error::Wrap(reason, "execution terminated")
                                        : base::Error::New("execution terminated");
      return base::Error::Join({ErrInterrupted(), context.Err(), interruption});
    }
    case CallOutcome::Status::kException:
      // Tested before the general case, so a plugin error keeps its feature and path instead of
      // becoming plain message text.
      if (outcome.plugin_error) {
        return PluginError{outcome.plugin_error_feature, std::string(plugin_path)}.ToError();
      }
      // Library calls pass an empty path and get the script's message unchanged.
      if (!plugin_path.empty()) {
        return base::Error::New(PluginFilePositions(outcome.message, plugin_path));
      }
      return base::Error::New(outcome.message);
  }
  return base::Error::New("scripting: unknown evaluation outcome");
}

}  // namespace quolm::scripting
