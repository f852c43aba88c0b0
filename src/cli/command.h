// The command framework: a program record, commands with options and sub-commands, option
// parsing from the command line, the environment and defaults, help screens and exit codes.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quolm::cli {

using base::Error;

// One option of a command. Option records are shared: a global option handed down to a
// sub-command is the same record in both lists.
struct CommandOption {
  std::string name;
  std::string short_name;
  std::string env_name;
  std::string description;
  bool required = false;
  bool secret = false;
  bool global = false;
  bool boolean = false;
  std::string default_value;  // replaced by the environment value in ParseEnvironment
  std::string raw_value;
  bool bool_value = false;

  // Environment value when set and non-empty, else the default.
  std::string DefaultValue() const;
  // The effective value as text ("true"/"false" for switches).
  std::string String() const;
  Error Validate() const;
  std::string FlagsNames() const;
  std::string Usage() const;
};

using OptionPtr = std::shared_ptr<CommandOption>;

class CommandOptions {
 public:
  CommandOptions() = default;
  CommandOptions(std::initializer_list<OptionPtr> options) : items_(options) {}

  // Effective value of the option with this long name; "" when there is none.
  std::string Get(std::string_view name) const;
  std::string Usage() const;
  size_t FlagColumnWidth() const;

  void Add(OptionPtr option) { items_.push_back(std::move(option)); }
  const std::vector<OptionPtr>& items() const { return items_; }
  bool empty() const { return items_.empty(); }

 private:
  std::vector<OptionPtr> items_;
};

class Arguments {
 public:
  bool IsEmpty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }
  const std::string& operator[](size_t i) const { return items_[i]; }
  const std::vector<std::string>& items() const { return items_; }
  void Add(std::string arg) { items_.push_back(std::move(arg)); }
  // The arguments joined with ", " (as validator messages show them).
  std::string Joined() const;

 private:
  std::vector<std::string> items_;
};

class Command;
using CommandPtr = std::shared_ptr<Command>;

// Anything that can be shown as a text table: the cells of one named column, in row order.
class ColumnListable {
 public:
  virtual ~ColumnListable() = default;
  virtual std::vector<std::string> ColumnValues(std::string_view column) const = 0;
};

struct CommandConfig {
  std::string name;
  std::string description;
  std::string usage;
  std::function<Error(Command&)> validator;
  std::function<Error(Command&)> handler;
};

class Commands {
 public:
  Commands() = default;
  Commands(std::initializer_list<CommandPtr> commands) : items_(commands) {}
  // The command of this name; a name that matches none fails with "command %q not found",
  // followed by a "did you mean" line when one name is close to it.
  base::Result<CommandPtr> Lookup(std::string_view name) const;
  std::string Closest(std::string_view word) const;
  std::string Usage() const;
  void Add(CommandPtr c) { items_.push_back(std::move(c)); }
  const std::vector<CommandPtr>& items() const { return items_; }
  bool empty() const { return items_.empty(); }

 private:
  std::vector<CommandPtr> items_;
};

// Where the framework prints and how it ends: every path of Execute yields an exit code
// that the program returns from main.
struct Output {
  std::ostream& out;
};

class Command {
 public:
  explicit Command(CommandConfig config, CommandOptions options = {}, Commands sub_commands = {})
      : config_(std::move(config)),
        options_(std::move(options)),
        sub_commands_(std::move(sub_commands)) {}

  // Runs the command (or a sub-command) with the arguments after its name; returns the exit
  // code (0 or 1). Everything is printed to `out`.
  int Execute(const std::vector<std::string>& args, std::ostream& out);

  // Prints the help screen and, when `error` is set, the error line. Returns the exit code.
  int Help(const Error& error, std::ostream& out) const;
  std::string Usage() const;

  void ParseEnvironment();
  Error ParseArguments(const std::vector<std::string>& args);
  Error Validate();
  size_t ColumnWidth(const ColumnListable& items, std::string_view column, size_t padding) const;

  const CommandConfig& config() const { return config_; }
  CommandOptions& options() { return options_; }
  const CommandOptions& options() const { return options_; }
  Commands& sub_commands() { return sub_commands_; }
  const Arguments& args() const { return args_; }
  // The words that select this command from the program ("cms new page"); set while
  // dispatching.
  const std::string& path() const { return path_; }
  // Where handlers print: the stream passed to Execute.
  std::ostream& out() const { return *out_; }

 private:
  CommandConfig config_;
  CommandOptions options_;
  Commands sub_commands_;
  Arguments args_;
  std::string path_;
  std::ostream* out_ = nullptr;
};

struct CLI {
  std::string name;
  std::string description;
  std::string version;
  Commands commands;
  CommandOptions options;

  // Entry point with the raw argument vector (element 0 is the program path). Returns the
  // exit code.
  int Execute(const std::vector<std::string>& argv, std::ostream& out);
  int Help(const Error& error, std::ostream& out) const;
  std::string Usage() const;
};

}  // namespace quolm::cli
