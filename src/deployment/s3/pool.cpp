#include "deployment/s3/pool.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quolm::deployment::s3 {

base::Error RunPool(size_t count, int workers, const Client& client, const StopCheck& stop,
                    const PoolTask& task) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  base::Error first;

  // A task's error that is only the caller's cancellation, as opposed to a failure of its own.
  auto is_stop = [&](const base::Error& err) {
    base::Error outer = stop();
    return outer && err.Is(outer);
  };
  auto work = [&] {
    Connection connection(client);
    while (!failed.load(std::memory_order_acquire) && !stop()) {
      size_t index = next.fetch_add(1);
      if (index >= count) return;
      base::Error err = task(index, connection, stop);
      if (!err) continue;
      std::lock_guard lock(mutex);
      if (!first && !is_stop(err)) {
        first = err;
        failed.store(true, std::memory_order_release);
      }
    }
  };

  size_t threads = std::min<size_t>(count, static_cast<size_t>(std::max(1, workers)));
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the system has no more threads to give: run with those made
    }
  }
  if (pool.empty()) work();
  for (std::thread& t : pool) t.join();
  if (first) return first;
  return stop();
}

}  // namespace quolm::deployment::s3
