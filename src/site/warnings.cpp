/*
 * Remembers each warning's full text and passes only new ones on.
 */
#include "site/warnings.h"

#include "site/log.h"

namespace quolm::site {

void Warnings::Add(std::ostream& log, const std::string& file, size_t line,
                   const std::string& what) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!seen_.insert(file + ":" + std::to_string(line) + ": " + what).second) return;
  }
  // Outside the lock, so slow output does not hold up other tasks.
  Warn(log, file, static_cast<int>(line), what);
}

void Warnings::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  seen_.clear();
}

}  // namespace quolm::site
