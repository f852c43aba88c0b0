// Parallel stages of the website model: one task per item, all tasks run to their end, and the
// first error in completion order is the stage's result.
#pragma once

#include <mutex>

#include "base/error.h"

namespace quolm::site {

class FirstError {
 public:
  void Set(base::Error err) {
    if (!err) return;
    std::lock_guard lock(mu_);
    if (!first_) first_ = std::move(err);
  }
  base::Error Get() {
    std::lock_guard lock(mu_);
    return first_;
  }

 private:
  std::mutex mu_;
  base::Error first_;
};

}  // namespace quolm::site
