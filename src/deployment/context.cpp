#include "deployment/context.h"

#include <atomic>

namespace quolm::deployment {

using base::Error;

const Error& ErrCanceled() {
  static const Error err = Error::New("context canceled");
  return err;
}

struct Context::Node {
  std::shared_ptr<const Node> parent;
  std::string key;
  std::any value;
};

// Cancellation is a flag per cancellable context; a context is cancelled when its flag or an
// ancestor's is set. Chains are a few links long, so reading them is cheaper than keeping
// child lists up to date.
struct Context::CancelState {
  std::atomic<bool> cancelled{false};
  std::shared_ptr<CancelState> parent;
};

Context Context::WithValue(std::string key, std::any value) const {
  Context child = *this;
  child.node_ = std::make_shared<const Node>(Node{node_, std::move(key), std::move(value)});
  return child;
}

const std::any* Context::Value(std::string_view key) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->key == key) return &n->value;
  }
  return nullptr;
}

std::pair<Context, std::function<void()>> Context::WithCancel() const {
  Context child = *this;
  auto state = std::make_shared<CancelState>();
  state->parent = cancel_;
  child.cancel_ = state;
  return {child, [state] { state->cancelled.store(true, std::memory_order_release); }};
}

bool Context::Cancelled() const {
  for (const CancelState* s = cancel_.get(); s != nullptr; s = s->parent.get()) {
    if (s->cancelled.load(std::memory_order_acquire)) return true;
  }
  return false;
}

Error Context::Err() const { return Cancelled() ? ErrCanceled() : Error(); }

}  // namespace quolm::deployment
