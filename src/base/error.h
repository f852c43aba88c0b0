// Errors as values: a message chain with an identity for sentinels, joined errors, and
// Result<T>. Exceptions never cross module boundaries; operations return these instead.
#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quolm::base {

// Error is a cheap, immutable, shared value. A default-constructed Error means success.
// Each error has the full message text ("context: cause" when wrapped), an optional cause
// (for identity checks through the chain) and optional joined errors.
class Error {
 public:
  Error() = default;

  // A new root error with the given message. A sentinel is one such error defined once (a
  // function-local static) and tested for with Is().
  static Error New(std::string message);
  // An error whose message is `message` and whose cause (for Is/cause()) is `cause`. The
  // caller writes the cause's text into the message itself, wherever it belongs.
  static Error Wrapped(std::string message, Error cause);
  // "context: cause" with `cause` kept for identity checks. Success stays success.
  static Error Wrap(const Error& cause, std::string_view context);
  // Several errors as one; their messages joined by line breaks. Success values are dropped;
  // no errors at all gives success, one error gives that error itself.
  static Error Join(std::vector<Error> errors);

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }
  // Full message text; empty for success.
  const std::string& message() const;
  // The wrapped cause, or success when there is none.
  Error cause() const;
  // The joined errors of an error made by Join (empty otherwise).
  const std::vector<Error>& joined() const;

  // True when `target` is this error or any error reachable through causes and joins.
  bool Is(const Error& target) const;
  // True when both are the same error value (same identity).
  bool SameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
    std::vector<Error> joined;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// Result<T> holds a value or an error.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }
  // Reading the value of an error result is a programming error, caught in debug builds.
  T& value() & { return Checked(); }
  const T& value() const& { return Checked(); }
  T&& value() && { return std::move(Checked()); }
  T* operator->() { return &Checked(); }
  const T* operator->() const { return &Checked(); }
  T& operator*() & { return Checked(); }
  const T& operator*() const& { return Checked(); }

 private:
  T& Checked() {
    assert(value_.has_value() && "Result value read on an error");
    return *value_;
  }
  const T& Checked() const {
    assert(value_.has_value() && "Result value read on an error");
    return *value_;
  }

  std::optional<T> value_;
  Error error_;
};

}  // namespace quolm::base
