// The process-wide script engine: a pool of hardened interpreter instances, a cache of
// compiled programs, and supervised evaluation with value conversion both ways.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "data/value.h"
#include "scripting/backend.h"
#include "scripting/context.h"
#include "scripting/watchdog.h"

namespace quolm::scripting {

struct Options {
  // An upper bound on every evaluation; 0 means none.
  std::chrono::milliseconds eval_timeout{0};
  // A last-resort bound for evaluations that nothing else bounds (a data plugin that never
  // returns would otherwise hang the build); 0 means none.
  std::chrono::milliseconds max_eval_time{std::chrono::seconds(60)};
  size_t max_heap_bytes = size_t{512} << 20;
  size_t max_array_buffer_bytes = size_t{256} << 20;
};

// A compiled program: shared by every callable whose code and binding keys are identical.
using Program = ProgramSource;

class Engine {
 public:
  explicit Engine(Options options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The engine the program uses: created on first use, no evaluation timeout, never closed.
  static Engine& Shared();

  // The cached program for (code, sorted keys), compiling it on first use. Fails with
  // "scripting: compile %q: %w" (the code's first 80 bytes) on a syntax error.
  base::Result<std::shared_ptr<const Program>> ProgramForPlugin(
      std::string_view code, const std::vector<std::string>& sorted_keys);

  // Calls the program's function with the bindings (null when absent) and arguments. A
  // "PluginError" thrown by the script becomes a PluginError naming `plugin_path`.
  base::Result<data::Value> Evaluate(const Context& context, const Program& program,
                                     const data::TemplateData& bindings,
                                     std::span<const data::Value> args,
                                     std::string_view plugin_path);

  // A fresh identity for a program or library script, or for a library (see CallLibrary).
  static uint64_t NewId();

  // Calls the global function `function` of the library `library` (an id from NewId) with the
  // arguments, after evaluating in that library each of `scripts` that the runtime has not
  // evaluated for it yet. Supervised like Evaluate; a script error fails with its message.
  base::Result<data::Value> CallLibrary(const Context& context, uint64_t library,
                                        const std::vector<const Program*>& scripts,
                                        const std::string& function,
                                        std::span<const data::Value> args);

  // True when `key` can be destructured as a constant in strict code: a plain identifier
  // that is not a reserved word.
  base::Result<bool> BindingKeyIsValid(const std::string& key);

  // Every later evaluation fails with ErrClosed.
  void Close() { closed_ = true; }
  bool closed() const { return closed_.load(); }
  // Number of compiled programs in the cache.
  size_t ProgramCount() const;
  const Options& options() const { return options_; }

 private:
  // A pooled runtime with the slot through which the watchdog supervises it.
  struct Pooled {
    explicit Pooled(std::unique_ptr<Runtime> r) : runtime(std::move(r)), slot(runtime.get()) {}
    std::unique_ptr<Runtime> runtime;
    Watchdog::Slot slot;
  };
  // Free runtimes. A thread takes from and returns to its own home slot first, so that
  // concurrent evaluations touch no shared cache line and each thread keeps reusing the same
  // runtime (V8 saves and restores per-thread state whenever an isolate changes threads).
  // Threads whose home slot is empty look through the others, then the overflow list.
  struct alignas(64) FreeSlot {
    std::atomic<Pooled*> pooled{nullptr};
  };
  static constexpr size_t kFreeSlots = 32;

  base::Result<Pooled*> Acquire();
  void Release(Pooled* pooled);
  base::Error EnsureUsable(const Context& context) const;
  // Runs `call` on a pooled runtime under the watchdog and turns its outcome into a value;
  // `plugin_path` names the plugin in a PluginError.
  base::Result<data::Value> Supervised(const Context& context,
                                       const std::function<CallOutcome(Runtime&)>& call,
                                       std::string_view plugin_path,
                                       const std::string& not_callable);

  const Options options_;
  std::atomic<bool> closed_{false};

  std::array<FreeSlot, kFreeSlots> free_;
  std::mutex overflow_mutex_;
  std::vector<std::unique_ptr<Pooled>> overflow_;

  mutable std::shared_mutex cache_mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Program>> cache_;

  std::mutex keys_mutex_;
  std::set<std::string, std::less<>> valid_keys_;
};

}  // namespace quolm::scripting
