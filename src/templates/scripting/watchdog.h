// The one process-wide thread that enforces evaluation deadlines and cancellation: it
// interrupts a running runtime when its context is done or its time bound has passed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/error.h"
#include "templates/scripting/backend.h"
#include "templates/scripting/context.h"

namespace quolm::templates::scripting {

class Watchdog {
 public:
  using Clock = std::chrono::steady_clock;

  // One watched evaluation. Lives on the evaluating thread's stack between Watch and Unwatch.
  struct Watch {
    Runtime* runtime = nullptr;
    Context context;
    // Earliest of the context's deadline and the engine's own bounds.
    Clock::time_point deadline = Clock::time_point::max();
    // Why the runtime was interrupted, when it was: the context's error or `bound_error`.
    base::Error bound_error;
    base::Error reason;
  };

  // Created on first use; its thread is never joined (it may be waiting when the process ends).
  static Watchdog& Instance();

  void Add(Watch* watch);
  // After Remove returns the watchdog never touches the watch's runtime again. Returns the
  // reason of an interruption (success when there was none).
  base::Error Remove(Watch* watch);
  // Re-examines all watches now (a context was cancelled).
  void Wake();

 private:
  Watchdog() = default;
  void Run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Watch*> watches_;
  Clock::time_point next_check_ = Clock::time_point::max();
  Clock::time_point last_busy_;
  bool started_ = false;
};

}  // namespace quolm::templates::scripting
