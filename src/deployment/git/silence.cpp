/*
 * Watches the TCP sockets a process opens and shuts down those that stay quiet past a limit. The
 * guard records the sockets already open, then starts a thread that wakes at short intervals,
 * lists the process's descriptors and compares their byte totals with those it saw before. Outside
 * activity reaches that thread through a process-wide atomic, while the stop and timed-out flags
 * are shared under the guard's mutex.
 */
#include "deployment/git/silence.h"

#include <dirent.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>

namespace quolm::deployment::git {

namespace {

using Clock = std::chrono::steady_clock;

// Steady-clock ticks kept as a plain integer, so NoteActivity needs no lock. It is shared by every
// guard in the process.
std::atomic<Clock::rep> last_activity{0};

// Calls `visit(fd, stat)` for every socket the process has open.
void ForEachSocket(const std::function<void(int, const struct stat&)>& visit) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    // Skips "." and ".." (not numbers) and the descriptor this listing itself holds open.
    if (end == e->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
    struct stat st {};
    if (::fstat(static_cast<int>(fd), &st) == 0 && S_ISSOCK(st.st_mode)) {
      visit(static_cast<int>(fd), st);
    }
  }
  ::closedir(dir);
}

}  // namespace

void NoteActivity() { last_activity.store(Clock::now().time_since_epoch().count()); }

SilenceGuard::SilenceGuard(std::chrono::milliseconds limit) : limit_(limit) {
  // The snapshot must be complete before the thread starts, because Check reads before_ from that
  // thread.
  ForEachSocket([this](int, const struct stat& st) { before_.insert({st.st_dev, st.st_ino}); });
  watcher_ = std::thread([this] { Watch(); });
}

SilenceGuard::~SilenceGuard() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  // stop_ was set under the mutex, so the watcher cannot miss this wake-up between testing it and
  // going to sleep.
  wake_.notify_all();
  watcher_.join();
}

bool SilenceGuard::TimedOut() {
  std::lock_guard lock(mu_);
  return timed_out_;
}

// The tick is an eighth of the limit, kept within 10 to 250 ms: 400 ms gives 50, 30 s gives 250.
// The mutex is released while waiting and held during Check.
void SilenceGuard::Watch() {
  // Often enough that the bound holds to a fraction of itself, rarely enough to cost nothing.
  const auto tick = std::clamp<std::chrono::milliseconds>(limit_ / 8, std::chrono::milliseconds(10),
                                                          std::chrono::milliseconds(250));
  std::unique_lock lock(mu_);
  while (!wake_.wait_for(lock, tick, [this] { return stop_; })) Check(Clock::now());
}

void SilenceGuard::Check(Clock::time_point now) {
  const Clock::time_point active{Clock::duration(last_activity.load())};
  ForEachSocket([&](int fd, const struct stat& st) {
    SocketId id{st.st_dev, st.st_ino};
    if (before_.count(id) > 0) return;
    struct tcp_info info {};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return;  // not TCP
    unsigned long long bytes = info.tcpi_bytes_acked + info.tcpi_bytes_received;
    // A socket's first sighting starts its clock at `now`; a later change in the byte total
    // restarts it.
    auto [entry, inserted] = seen_.try_emplace(id, Seen{now, bytes});
    Seen& seen = entry->second;
    if (!inserted && seen.bytes != bytes) seen = {now, bytes};
    // The later of the two times counts. With a 10 s limit, bytes last moved at 3 s and a callback
    // at 8 s, the socket lasts until 18 s. The shutdown leaves the descriptor open for its owner
    // to close.
    if (now - std::max(seen.since, active) < limit_) return;
    ::shutdown(fd, SHUT_RDWR);
    timed_out_ = true;
  });
}

}  // namespace quolm::deployment::git
