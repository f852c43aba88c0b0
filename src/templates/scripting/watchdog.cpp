#include "templates/scripting/watchdog.h"

#include <algorithm>

namespace quolm::templates::scripting {

namespace {
constexpr auto kRepeatInterval = std::chrono::milliseconds(20);
// While evaluations keep coming, the thread wakes at least this often even with nothing to
// watch, so that adding a watch with a later deadline needs no wake-up (a futex call and a
// context switch per evaluation otherwise).
constexpr auto kBusyTick = std::chrono::milliseconds(100);
// After this long without evaluations it sleeps until the next one.
constexpr auto kIdleAfter = std::chrono::seconds(1);
}  // namespace

Watchdog& Watchdog::Instance() {
  static Watchdog* instance = new Watchdog();
  return *instance;
}

void Watchdog::Add(Watch* watch) {
  std::lock_guard lock(mutex_);
  if (!started_) {
    started_ = true;
    std::thread([this] { Run(); }).detach();
  }
  watches_.push_back(watch);
  last_busy_ = Clock::now();
  // Most calls finish long before their deadline; waking the thread only when this deadline
  // is the new earliest keeps the watchdog asleep through a stream of short calls.
  if (watch->deadline < next_check_) {
    next_check_ = watch->deadline;
    wake_.notify_one();
  }
}

base::Error Watchdog::Remove(Watch* watch) {
  std::lock_guard lock(mutex_);
  watches_.erase(std::remove(watches_.begin(), watches_.end(), watch), watches_.end());
  return watch->reason;
}

void Watchdog::Wake() {
  std::lock_guard lock(mutex_);
  next_check_ = Clock::now();
  wake_.notify_one();
}

void Watchdog::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (next_check_ == Clock::time_point::max()) {
      wake_.wait(lock, [this] { return next_check_ != Clock::time_point::max(); });
    }
    wake_.wait_until(lock, next_check_, [this] { return Clock::now() >= next_check_; });
    Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (Watch* watch : watches_) {
      if (watch->reason) {
        // Keep interrupting until the evaluation ends: a request can race with the runtime
        // being entered on another thread.
        watch->runtime->Interrupt();
        next = std::min(next, now + kRepeatInterval);
        continue;
      }
      base::Error context_error = watch->context.Err();
      if (context_error) {
        watch->reason = context_error;
      } else if (now >= watch->deadline) {
        watch->reason = watch->bound_error;
      } else {
        next = std::min(next, watch->deadline);
        continue;
      }
      // Interrupting under the lock: Remove cannot return while this runs, so the runtime
      // is never interrupted after its evaluation has been unwatched.
      watch->runtime->Interrupt();
      next = std::min(next, now + kRepeatInterval);
    }
    if (!watches_.empty()) {
      last_busy_ = now;
    } else if (now - last_busy_ < kIdleAfter) {
      next = now + kBusyTick;
    }
    next_check_ = next;
  }
}

}  // namespace quolm::templates::scripting
