/*
 * Each sentinel is a function-local static, built on first use and shared from then on, so its
 * identity stays stable for comparisons; PluginError builds its text and wraps one of them.
 */
#include "scripting/errors.h"

namespace quolm::scripting {

const base::Error& ErrClosed() {
  static const base::Error error = base::Error::New("scripting: engine closed");
  return error;
}

const base::Error& ErrInterrupted() {
  static const base::Error error = base::Error::New("scripting: script interrupted");
  return error;
}

const base::Error& ErrPlugin() {
  static const base::Error error = base::Error::New("PluginError");
  return error;
}

std::string PluginError::Message() const {
  std::string message = "PluginError: " + feature + " is not supported in plugins yet";
  if (!path.empty()) message += " (in " + path + ")";
  return message;
}

// Wrapping the sentinel lets callers recognize the error whatever feature or path it names.
base::Error PluginError::ToError() const { return base::Error::Wrapped(Message(), ErrPlugin()); }

}  // namespace quolm::scripting
