#include "base/tempfile.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>

namespace quolm::base {

namespace {

bool Alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Slots the signal handler reads: a path is published by setting `used` after writing it, and
// a slot is taken by a compare-exchange of `taken`. Only async-signal-safe calls in the handler.
constexpr size_t kSlots = 64;
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<bool> used{false};
  char path[PATH_MAX];
};
std::array<Slot, kSlots> slots;

// Other threads keep running while one of them handles the signal: a name created after the
// handler's sweep would outlive the process. `ending` stops new creations; `creating` counts
// those under way, which the handler waits for (briefly: the thread handling the signal may
// itself be inside one, and its file, recorded before creation, is swept anyway).
std::atomic<bool> ending{false};
std::atomic<int> creating{0};

void RemoveTemps(int sig) {
  ending.store(true);
  for (int waited_ms = 0; waited_ms < 200 && creating.load() > 0; ++waited_ms) {
    const timespec pause_for = {0, 1000L * 1000};
    ::nanosleep(&pause_for, nullptr);
  }
  for (Slot& s : slots) {
    if (s.used.load(std::memory_order_acquire)) ::unlink(s.path);
  }
  // Ends the process as the signal would have.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void InstallHandlers() {
  for (int sig : {SIGINT, SIGTERM}) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = RemoveTemps;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    ::sigaction(sig, &action, nullptr);
  }
}

}  // namespace

bool IsTempName(std::string_view name) {
  if (name.substr(0, kTempPrefix.size()) == kTempPrefix) return true;
  constexpr std::string_view kOld = ".tmp-";
  if (name.size() < 1 + kOld.size() + 6 || name.front() != '.') return false;
  std::string_view tail = name.substr(name.size() - 6);
  for (char c : tail) {
    if (!Alnum(c)) return false;
  }
  return name.substr(name.size() - 6 - kOld.size(), kOld.size()) == kOld;
}

std::string NewTempPath(std::string_view dir) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  uint64_t value = random();
  std::string name(kTempPrefix);
  for (int i = 0; i < 10; ++i) {
    name += kDigits[value % 36];
    value /= 36;
  }
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  return out + name;
}

int RememberTemp(const std::string& path) {
  static std::once_flag installed;
  std::call_once(installed, InstallHandlers);
  if (path.size() >= PATH_MAX) return -1;
  for (size_t i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (!slots[i].taken.compare_exchange_strong(expected, true)) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].used.store(true, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

TempCreation::TempCreation() {
  creating.fetch_add(1);
  if (!ending.load()) return;
  // The process is being ended by a signal: create nothing more, wait for the end.
  creating.fetch_sub(1);
  for (;;) ::pause();
}

TempCreation::~TempCreation() { creating.fetch_sub(1); }

void ForgetTemp(int slot) {
  if (slot < 0) return;
  slots[static_cast<size_t>(slot)].used.store(false, std::memory_order_release);
  slots[static_cast<size_t>(slot)].taken.store(false, std::memory_order_release);
}

}  // namespace quolm::base
