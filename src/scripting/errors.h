// The script engine's own errors: the plugin error for unsupported module features and the
// sentinels for a closed engine and an interrupted script.
#pragma once

#include <string>

#include "base/error.h"

namespace quolm::scripting {

// "scripting: engine closed".
const base::Error& ErrClosed();
// "scripting: script interrupted": the first of the joined errors of an interrupted evaluation.
const base::Error& ErrInterrupted();
// Identity of every error made by PluginError::ToError (test with Error::Is).
const base::Error& ErrPlugin();

// A feature a plugin used that plugins cannot have ("import", "require").
struct PluginError {
  std::string feature;
  std::string path;  // may be empty

  std::string Message() const;
  base::Error ToError() const;
};

}  // namespace quolm::scripting
