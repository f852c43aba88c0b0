// The program record and its complete command tree: every command, usage line, option,
// environment variable, default and validator, wired to the handlers of src/cmd/.
#pragma once

#include <memory>

#include "cli/command.h"

namespace quolm::cmd {

// Builds the program record. Draws the fresh build identifiers of `build` and `dev server`.
std::unique_ptr<cli::CLI> NewCLI();
// The program record without its command tree, for a run without arguments (which prints the
// version): building the tree is a good part of the program's start-up time.
std::unique_ptr<cli::CLI> NewBareCLI();

}  // namespace quolm::cmd
