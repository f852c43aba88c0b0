// The one process-wide thread that enforces evaluation deadlines and cancellation: it
// interrupts a running runtime when its context is done or its time bound has passed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "scripting/backend.h"
#include "scripting/context.h"

namespace quolm::scripting {

class Watchdog {
 public:
  using Clock = std::chrono::steady_clock;

  // The supervision slot of one pooled runtime, registered with the watchdog for the
  // runtime's life. Arming and disarming it is the whole per-evaluation cost of supervision:
  // a store and a compare-exchange on a cache line of its own, which the watchdog thread only
  // reads when it scans (every few tens of milliseconds while evaluations run). A mutex
  // shared by all evaluations serialised every call across threads.
  class alignas(64) Slot {
   public:
    explicit Slot(Runtime* runtime);
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // Supervises the runtime's next evaluation until Disarm, by `context` (null when it can
    // never be done) and `deadline`. Only the thread that uses the runtime calls Arm and
    // Disarm.
    void Arm(const Context* context, Clock::time_point deadline);
    // After Disarm returns the watchdog never touches the runtime again. True when the
    // runtime was interrupted; `context_error` then holds the context's error, or success
    // when the deadline passed first.
    bool Disarm(base::Error* context_error);

   private:
    friend class Watchdog;
    // Bits of `state_`; the rest counts arms, so that the watchdog sees activity even from
    // evaluations that start and end between two scans.
    static constexpr uint64_t kArmed = 1;
    static constexpr uint64_t kScanning = 2;  // the watchdog is examining the slot
    static constexpr uint64_t kArmStep = 4;

    Runtime* const runtime_;
    std::atomic<uint64_t> state_{0};
    // Written by the owner while disarmed, read by the watchdog while it holds kScanning.
    const Context* context_ = nullptr;
    Clock::time_point deadline_ = Clock::time_point::max();
    // Written by the watchdog while it holds kScanning, read by the owner after Disarm.
    bool interrupted_ = false;
    base::Error context_error_;
    // The watchdog's own: the arm count at its last scan.
    uint64_t seen_arms_ = 0;
  };

  // Created on first use; its thread is never joined (it may be waiting when the process ends).
  static Watchdog& Instance();

  // Re-examines all slots now (a context was cancelled).
  void Wake();

 private:
  Watchdog() = default;
  void Register(Slot* slot);
  void Unregister(Slot* slot);
  void Run();
  // Examines every slot; the time of the next scan that some slot needs.
  Clock::time_point Scan(Clock::time_point now, bool* active);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Slot*> slots_;     // guarded by mutex_
  bool wake_requested_ = false;  // guarded by mutex_
  bool started_ = false;         // guarded by mutex_
  // When the thread scans next at the latest, in Clock ticks; published before each scan, so
  // that an evaluation armed after the scan read its slot sees whether it must wake the thread.
  std::atomic<Clock::rep> next_scan_{Clock::time_point::max().time_since_epoch().count()};
};

}  // namespace quolm::scripting
