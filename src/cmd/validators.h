// Argument and option checks of the commands that have them; each returns the error that
// the shell prints beneath the command's help.
#pragma once

#include <cstddef>
#include <functional>

#include "base/error.h"
#include "cli/command.h"

namespace quolm::cmd::validators {

using base::Error;
using cli::Command;

// "expected %v argument(s), got %v (%s)"
std::function<Error(Command&)> ExactArgs(size_t n);
// "expected exactly 1 argument, got %v (%s)"
Error ExactlyOneArgument(Command& c);
// build and deploy: --incremental and --page go together.
Error Incremental(Command& c);
// cms new website: one directory path, an http(s) base URL.
Error CmsNewWebsite(Command& c);
// cms page ls: at most one of all, pages, drafts.
Error PageFilter(Command& c);
// dev graph all/entity/attachment: one http(s) URL and a known output format.
Error Graph(Command& c);

}  // namespace quolm::cmd::validators
