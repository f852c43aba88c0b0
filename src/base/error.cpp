/*
 * Builds shared error nodes and walks them. A node is filled first and then handed over as a
 * pointer to const, so copies of an Error share it and its address is the identity that Is()
 * compares. Success has no node, so the accessors test for null before they read.
 */
#include "base/error.h"

namespace quolm::base {

namespace {
// message() and joined() return references, so success needs objects that outlive the call.
const std::string kEmpty;
const std::vector<Error> kNoErrors;
}  // namespace

Error Error::New(std::string message) {
  auto node = std::make_shared<Node>();
  node->message = std::move(message);
  return Error(std::move(node));
}

Error Error::Wrapped(std::string message, Error cause) {
  auto node = std::make_shared<Node>();
  node->message = std::move(message);
  node->cause = std::move(cause.node_);
  return Error(std::move(node));
}

Error Error::Wrap(const Error& cause, std::string_view context) {
  if (!cause) return cause;
  std::string message;
  message.reserve(context.size() + 2 + cause.message().size());
  message.append(context).append(": ").append(cause.message());
  return Wrapped(std::move(message), cause);
}

Error Error::Join(std::vector<Error> errors) {
  std::vector<Error> kept;
  for (auto& e : errors) {
    if (e) kept.push_back(std::move(e));
  }
  if (kept.empty()) return Error();
  if (kept.size() == 1) return kept.front();
  auto node = std::make_shared<Node>();
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) node->message += '\n';
    node->message += kept[i].message();
  }
  node->joined = std::move(kept);
  return Error(std::move(node));
}

const std::string& Error::message() const { return node_ ? node_->message : kEmpty; }

Error Error::cause() const { return node_ ? Error(node_->cause) : Error(); }

const std::vector<Error>& Error::joined() const { return node_ ? node_->joined : kNoErrors; }

// Node addresses are compared, so two errors from separate New() calls differ even with equal
// text. A success target matches only success, not the end of a cause chain.
bool Error::Is(const Error& target) const {
  if (!target.node_) return !node_;
  // Iterative walk: wrap chains can be long and joins can branch.
  std::vector<const Node*> stack;
  if (node_) stack.push_back(node_.get());
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (n == target.node_.get()) return true;
    if (n->cause) stack.push_back(n->cause.get());
    for (const auto& j : n->joined) {
      if (j.node_) stack.push_back(j.node_.get());
    }
  }
  return false;
}

}  // namespace quolm::base
