// The command-line option parser: one- or two-dash long and short names, "=value" or
// separate values, switches, "--" as the end of an option run; it prints nothing itself.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/command.h"

namespace quolm::cli {

class FlagSet {
 public:
  // Enters every option under its long and short name; initialises text options to their
  // default value and switches to whether the default is "true".
  explicit FlagSet(const CommandOptions& options);

  // Parses options from args[start] on until an argument that is not an option, "--" (which
  // is consumed) or the end. Returns the index of the first unparsed argument.
  base::Result<size_t> Parse(const std::vector<std::string>& args, size_t start);

 private:
  std::map<std::string, CommandOption*, std::less<>> formal_;
};

// The words of a switch value: 1, t, T, TRUE, true, True and 0, f, F, FALSE, false, False.
bool ParseBoolWord(std::string_view word, bool& value);

}  // namespace quolm::cli
