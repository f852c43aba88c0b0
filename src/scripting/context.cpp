/*
 * Implements contexts as handles to shared state: copies of a context see the same cancellation,
 * and a background context has no state at all. Cancelling wakes the watchdog, whereas a deadline
 * passes silently and is noticed by comparing it with the clock.
 */
#include "scripting/context.h"

#include "scripting/watchdog.h"

namespace quolm::scripting {

const base::Error& ErrCanceled() {
  static const base::Error error = base::Error::New("context canceled");
  return error;
}

const base::Error& ErrDeadlineExceeded() {
  static const base::Error error = base::Error::New("context deadline exceeded");
  return error;
}

Context Context::Background() { return Context(); }

Context Context::WithCancel() {
  Context context;
  context.state_ = std::make_shared<State>();
  return context;
}

Context Context::WithTimeout(Clock::duration timeout) {
  Context context = WithCancel();
  // Set before the context is handed out; later reads of the deadline take no lock.
  context.state_->deadline = Clock::now() + timeout;
  return context;
}

void Context::Cancel() const {
  if (state_ == nullptr) return;
  // The exchange lets only the first cancellation wake the watchdog.
  if (!state_->cancelled.exchange(true)) Watchdog::Instance().Wake();
}

std::optional<Context::Clock::time_point> Context::deadline() const {
  if (state_ == nullptr) return std::nullopt;
  return state_->deadline;
}

base::Error Context::Err() const {
  if (state_ == nullptr) return base::Error();
  // Cancellation is tested first, so it wins even when the deadline has passed too.
  if (state_->cancelled.load()) return ErrCanceled();
  if (state_->deadline && Clock::now() >= *state_->deadline) return ErrDeadlineExceeded();
  return base::Error();
}

}  // namespace quolm::scripting
