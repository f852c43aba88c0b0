// The context a deployment runs in: cancellation shared down a tree of derived contexts, and
// values (the active deployment log, the deployment root, the provider name, the build ID).
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace quolm::deployment {

// The error of a cancelled context: "context canceled".
const base::Error& ErrCanceled();

// An immutable handle; copies share the same values and cancellation. A default-constructed
// context is a background context: never cancelled, no values. Safe to share between threads.
class Context {
 public:
  Context() = default;
  static Context Background() { return Context(); }

  // A context carrying `value` under `key` in addition to this one's values.
  Context WithValue(std::string key, std::any value) const;
  // The value stored under `key` by this context or a parent, or null.
  const std::any* Value(std::string_view key) const;

  // A child context that is cancelled when `cancel` is called or when this one is cancelled.
  // The cancel function may be called any number of times from any thread.
  std::pair<Context, std::function<void()>> WithCancel() const;
  // True once this context or a parent has been cancelled.
  bool Cancelled() const;
  // ErrCanceled() once cancelled, else success.
  base::Error Err() const;

 private:
  struct Node;
  struct CancelState;
  std::shared_ptr<const Node> node_;
  std::shared_ptr<CancelState> cancel_;
};

}  // namespace quolm::deployment
