// Cancellation contexts for script evaluations: never done, cancellable, or with a deadline.
// The engine's watchdog interrupts an evaluation whose context becomes done.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "base/error.h"

namespace quolm::scripting {

// "context canceled" and "context deadline exceeded": the errors of a done context.
const base::Error& ErrCanceled();
const base::Error& ErrDeadlineExceeded();

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // Never done and without deadline.
  static Context Background();
  // Done when Cancel is called.
  static Context WithCancel();
  // Done when the timeout has passed (or when cancelled).
  static Context WithTimeout(Clock::duration timeout);

  // Makes the context done with ErrCanceled (no effect once done). Safe from any thread.
  void Cancel() const;

  // False for Background: such a context needs no supervision.
  bool CanBeDone() const { return state_ != nullptr; }
  std::optional<Clock::time_point> deadline() const;
  bool Done() const { return !Err().ok(); }
  // True once Cancel was called; unlike Err it never reads the clock.
  bool Cancelled() const { return state_ != nullptr && state_->cancelled.load(); }
  // Success while not done; afterwards ErrCanceled or ErrDeadlineExceeded.
  base::Error Err() const;

 private:
  struct State {
    std::atomic<bool> cancelled{false};
    std::optional<Clock::time_point> deadline;
  };
  std::shared_ptr<State> state_;
};

}  // namespace quolm::scripting
