#include "scripting/watchdog.h"

#include <algorithm>
#include <thread>

namespace quolm::scripting {

namespace {
constexpr auto kRepeatInterval = std::chrono::milliseconds(20);
// While evaluations keep coming the thread scans at least this often, so that an evaluation
// whose deadline is further away needs no wake-up (a futex call and a context switch per
// evaluation otherwise): the scan finds it in time.
constexpr auto kBusyTick = std::chrono::milliseconds(50);
// After this long without evaluations it sleeps until the next one wakes it.
constexpr auto kIdleAfter = std::chrono::seconds(1);
// Disarming waits for a scan of its slot by spinning: a scan of one slot takes a few hundred
// nanoseconds, far less than putting the thread to sleep would.
constexpr int kSpinsBeforeYield = 64;
}  // namespace

Watchdog::Slot::Slot(Runtime* runtime) : runtime_(runtime) { Instance().Register(this); }

Watchdog::Slot::~Slot() { Instance().Unregister(this); }

void Watchdog::Slot::Arm(const Context* context, Clock::time_point deadline) {
  context_ = context;
  deadline_ = deadline;
  // Disarmed, so only this thread writes the state now.
  uint64_t arms = state_.load(std::memory_order_relaxed) + kArmStep;
  // Sequentially consistent with the watchdog's publication of next_scan_ before each scan:
  // either that scan sees this slot armed, or this thread sees when the next scan is due.
  state_.store(arms | kArmed, std::memory_order_seq_cst);
  Watchdog& watchdog = Instance();
  // A context cancelled after the engine checked it may have woken the watchdog before this
  // slot was armed; such a wake-up found nothing to stop.
  if (deadline.time_since_epoch().count() < watchdog.next_scan_.load(std::memory_order_seq_cst) ||
      (context != nullptr && context->Cancelled())) {
    watchdog.Wake();
  }
}

bool Watchdog::Slot::Disarm(base::Error* context_error) {
  uint64_t state = state_.load(std::memory_order_relaxed);
  for (int spins = 0;; ++spins) {
    if ((state & kScanning) != 0) {
      if (spins >= kSpinsBeforeYield) std::this_thread::yield();
      state = state_.load(std::memory_order_relaxed);
      continue;
    }
    // Acquire: what the watchdog wrote while scanning is visible once it has let go.
    if (state_.compare_exchange_weak(state, state & ~kArmed, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      break;
    }
  }
  bool interrupted = interrupted_;
  if (interrupted) {
    *context_error = std::move(context_error_);
    context_error_ = base::Error();
    interrupted_ = false;
  }
  return interrupted;
}

Watchdog& Watchdog::Instance() {
  static Watchdog* instance = new Watchdog();
  return *instance;
}

void Watchdog::Register(Slot* slot) {
  std::lock_guard lock(mutex_);
  if (!started_) {
    started_ = true;
    std::thread([this] { Run(); }).detach();
  }
  slots_.push_back(slot);
}

void Watchdog::Unregister(Slot* slot) {
  std::lock_guard lock(mutex_);
  slots_.erase(std::remove(slots_.begin(), slots_.end(), slot), slots_.end());
}

void Watchdog::Wake() {
  std::lock_guard lock(mutex_);
  wake_requested_ = true;
  wake_.notify_one();
}

void Watchdog::Run() {
  std::unique_lock lock(mutex_);
  Clock::time_point last_active = Clock::now();
  for (;;) {
    Clock::time_point now = Clock::now();
    bool busy = now - last_active < kIdleAfter;
    Clock::time_point latest = busy ? now + kBusyTick : Clock::time_point::max();
    next_scan_.store(latest.time_since_epoch().count(), std::memory_order_seq_cst);
    wake_requested_ = false;
    bool active = false;
    Clock::time_point next = std::min(latest, Scan(now, &active));
    if (active) {
      last_active = now;
      next = std::min(next, now + kBusyTick);
    }
    next_scan_.store(next.time_since_epoch().count(), std::memory_order_seq_cst);
    if (next == Clock::time_point::max()) {
      wake_.wait(lock, [this] { return wake_requested_; });
    } else {
      wake_.wait_until(lock, next, [this] { return wake_requested_; });
    }
  }
}

Watchdog::Clock::time_point Watchdog::Scan(Clock::time_point now, bool* active) {
  Clock::time_point next = Clock::time_point::max();
  for (Slot* slot : slots_) {
    uint64_t state = slot->state_.load(std::memory_order_seq_cst);
    if (state / Slot::kArmStep != slot->seen_arms_) {
      slot->seen_arms_ = state / Slot::kArmStep;
      *active = true;
    }
    if ((state & Slot::kArmed) == 0) continue;
    *active = true;
    // Fails when the evaluation has just ended. One armed again since then did so after
    // next_scan_ was published, so it has woken the thread if this scan was its last chance.
    if (!slot->state_.compare_exchange_strong(state, state | Slot::kScanning,
                                              std::memory_order_acquire)) {
      continue;
    }
    // Once interrupted, keep interrupting until the evaluation ends: a request can race with
    // the runtime being entered on another thread.
    bool interrupt = slot->interrupted_;
    if (!interrupt && slot->context_ != nullptr) {
      if (base::Error error = slot->context_->Err()) {
        slot->context_error_ = std::move(error);
        interrupt = true;
      }
    }
    if (!interrupt && now < slot->deadline_) next = std::min(next, slot->deadline_);
    interrupt = interrupt || now >= slot->deadline_;
    if (interrupt) {
      slot->interrupted_ = true;
      // While this thread holds kScanning, Disarm cannot return, so the runtime is never
      // interrupted after its evaluation has ended.
      slot->runtime_->Interrupt();
      next = std::min(next, now + kRepeatInterval);
    }
    slot->state_.store(state, std::memory_order_release);
  }
  return next;
}

}  // namespace quolm::scripting
