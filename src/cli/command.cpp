/*
 * Runs a command line against a tree of commands and prints usage text built from the same data.
 * CLI::Execute picks a top-level command by the first word, and Command::Execute descends from
 * there one word per level, handing options marked global down to the child. The command reached
 * applies the environment, then the arguments, then help, validation and the handler, in that
 * order, because later steps read values that earlier ones stored. Errors become text on the
 * output stream and exit code 1.
 */
#include "cli/command.h"

#include <algorithm>
#include <cstdlib>

#include "base/edit_distance.h"
#include "base/text.h"
#include "cli/flags.h"

namespace quolm::cli {

namespace {

std::string Getenv(const std::string& name) {
  if (name.empty()) return "";
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

}  // namespace

// The environment wins over the built-in default, and a variable set to empty text counts as
// unset.
std::string CommandOption::DefaultValue() const {
  std::string env = Getenv(env_name);
  return env.empty() ? default_value : env;
}

// raw_value comes first, then the environment, then the default; a boolean uses bool_value alone.
std::string CommandOption::String() const {
  if (boolean) return bool_value ? "true" : "false";
  return raw_value.empty() ? DefaultValue() : raw_value;
}

// Does not read the environment itself: Command::Execute calls ParseEnvironment earlier, which
// copies a set variable into default_value.
Error CommandOption::Validate() const {
  if (required && default_value.empty() && raw_value.empty()) {
    return Error::New("option \"--" + name + "\" is required");
  }
  return Error();
}

std::string CommandOption::FlagsNames() const {
  std::string out;
  if (!short_name.empty()) {
    out += "-" + short_name + ", ";
  } else {
    // As wide as "-x, ", so long names line up with those of options that have a one-letter short
    // name.
    out += "    ";
  }
  if (!name.empty()) out += "--" + name;
  return out;
}

std::string CommandOption::Usage() const {
  std::string out = description;
  // Returns early so that DefaultValue, which may come from the environment, does not put a secret
  // into the help text.
  if (secret) return out;
  if (required) out += " (required)";
  if (!env_name.empty()) out += " (env: " + env_name + ")";
  std::string def = DefaultValue();
  if (!def.empty()) out += " (default: " + def + ")";
  return out;
}

std::string CommandOptions::Get(std::string_view name) const {
  for (const auto& o : items_) {
    if (o->name == name) return o->String();
  }
  return "";
}

size_t CommandOptions::FlagColumnWidth() const {
  size_t width = 0;
  for (const auto& o : items_) width = std::max(width, o->FlagsNames().size());
  return width + 1;
}

std::string CommandOptions::Usage() const {
  if (items_.empty()) return "";
  std::string out = "\nOptions:\n";
  size_t width = FlagColumnWidth();
  for (const auto& o : items_) {
    out += "\t" + base::PadRight(o->FlagsNames(), width) + " " + o->Usage() + "\n";
  }
  return out;
}

std::string Arguments::Joined() const {
  std::string out;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) out += ", ";
    out += items_[i];
  }
  return out;
}

// The one command name a mistyped word is a small slip away from (a swap, a missing or extra
// letter, its case); empty when none is, or when two are equally close.
std::string Commands::Closest(std::string_view word) const {
  // A third of the word's length, kept between 1 and 2: three letters allow a distance of 1, six
  // allow 2, and longer words no more.
  const size_t limit = std::max<size_t>(1, std::min<size_t>(2, word.size() / 3));
  std::string best;
  // Starts just beyond the limit. A name at exactly that distance can set tie while best is empty,
  // and the result is empty either way; a closer name clears tie.
  size_t best_distance = limit + 1;
  bool tie = false;
  for (const auto& c : items_) {
    const size_t distance = base::EditDistance(word, c->config().name);
    if (distance < best_distance) {
      best = c->config().name;
      best_distance = distance;
      tie = false;
    } else if (distance == best_distance) {
      tie = true;
    }
  }
  return tie ? "" : best;
}

base::Result<CommandPtr> Commands::Lookup(std::string_view name) const {
  for (const auto& c : items_) {
    if (c->config().name == name) return c;
  }
  std::string message = "command \"" + std::string(name) + "\" not found";
  if (std::string close = Closest(name); !close.empty()) {
    message += "\ndid you mean \"" + close + "\"?";
  }
  return Error::New(std::move(message));
}

std::string Commands::Usage() const {
  if (items_.empty()) return "";
  size_t width = 0;
  for (const auto& c : items_) width = std::max(width, c->config().name.size());
  width += 1;
  std::string out = "\nAvailable commands:\n";
  for (const auto& c : items_) {
    out += "\t" + base::PadRight(c->config().name, width) + " " + c->config().description + "\n";
  }
  return out;
}

std::string Command::Usage() const {
  return config_.description + "\n\nUsage:\n\t" + config_.usage + "\n";
}

int Command::Help(const Error& error, std::ostream& out) const {
  out << Usage() << sub_commands_.Usage() << options_.Usage() << "\n";
  if (error) {
    out << "\nError: " << error.message() << "\n";
    out.flush();
    return 1;
  }
  out.flush();
  return 0;
}

void Command::ParseEnvironment() {
  for (const auto& o : options_.items()) {
    std::string env = Getenv(o->env_name);
    // Stored as the default, so that a non-empty raw_value still wins in String.
    if (!env.empty()) o->default_value = env;
  }
}

Error Command::ParseArguments(const std::vector<std::string>& args) {
  FlagSet flags(options_);
  size_t i = 0;
  while (i < args.size()) {
    while (i < args.size() && (args[i].empty() || args[i][0] != '-')) {
      args_.Add(args[i]);
      ++i;
    }
    if (i >= args.size()) break;
    auto next = flags.Parse(args, i);
    if (!next.ok()) return next.error();
    i = *next;
    // The word at which flag reading stopped is an argument, whatever its first character, and
    // taking it here keeps the loop moving.
    if (i < args.size()) {
      args_.Add(args[i]);
      ++i;
    }
  }
  return Error();
}

Error Command::Validate() {
  // Options come first, so the command's own validator runs only when no required option is
  // missing.
  for (const auto& o : options_.items()) {
    if (Error e = o->Validate()) return e;
  }
  if (config_.validator) return config_.validator(*this);
  return Error();
}

size_t Command::ColumnWidth(const ColumnListable& items, std::string_view column,
                            size_t padding) const {
  size_t width = 0;
  for (const auto& v : items.ColumnValues(column)) width = std::max(width, v.size());
  return width + (padding == 0 ? 1 : padding);
}

int Command::Execute(const std::vector<std::string>& args, std::ostream& out) {
  out_ = &out;
  // A parent has already set the full path of its child; a command without one starts from its own
  // name.
  if (path_.empty()) path_ = config_.name;
  if (!sub_commands_.empty() && !args.empty()) {
    auto sub = sub_commands_.Lookup(args[0]);
    if (sub.ok()) {
      Command& child = **sub;
      // Added before the child parses its words, so that it knows these options and can hand them
      // on to its own children in turn.
      for (const auto& o : options_.items()) {
        if (o->global) child.options_.Add(o);
      }
      child.path_ = path_ + " " + child.config_.name;
      return child.Execute(std::vector<std::string>(args.begin() + 1, args.end()), out);
    }
  }
  ParseEnvironment();
  if (Error e = ParseArguments(args)) return Help(e, out);
  // Checked before Validate, so help works even when required options are missing.
  if (options_.Get("help") == "true") return Help(Error(), out);
  // A group only holds sub-commands: a word that names none of them is a mistyped command,
  // not an argument, and must not pass as success.
  if (!sub_commands_.empty() && !args_.IsEmpty()) {
    return Help(sub_commands_.Lookup(args_[0]).error(), out);
  }
  if (Error e = Validate()) return Help(e, out);
  if (!config_.handler) return Help(Error::New("no handler provided for command"), out);
  Error e = config_.handler(*this);
  // Sends out what the handler wrote before its error follows. A handler error prints without the
  // usage text, unlike an error in the command line.
  out.flush();
  if (e) {
    out << e.message() << "\n";
    out.flush();
    return 1;
  }
  return 0;
}

std::string CLI::Usage() const {
  std::string out = description + "\n\nUsage:\n\t" + name;
  if (!commands.empty()) out += " [command]";
  if (!options.empty()) out += " [options]";
  out += "\n\n";
  return out;
}

int CLI::Help(const Error& error, std::ostream& out) const {
  out << Usage() << commands.Usage() << options.Usage() << "\n";
  if (error) {
    out << "\nError: " << error.message() << "\n";
    out.flush();
    return 1;
  }
  out.flush();
  return 0;
}

int CLI::Execute(const std::vector<std::string>& argv, std::ostream& out) {
  // Drops the program name; the test keeps begin() + 1 from running past the end of an empty argv.
  std::vector<std::string> args(argv.empty() ? argv.begin() : argv.begin() + 1, argv.end());
  Error lookup_error;
  if (!args.empty()) {
    auto cmd = commands.Lookup(args[0]);
    if (cmd.ok()) {
      Command& c = **cmd;
      for (const auto& o : options.items()) {
        if (o->global) c.options().Add(o);
      }
      return c.Execute(std::vector<std::string>(args.begin() + 1, args.end()), out);
    }
    lookup_error = cmd.error();
  }
  // Reached only when the first word names no command, so "-h" after a known command is left to
  // that command.
  for (const auto& a : args) {
    if (a == "-h" || a == "--help") return Help(Error(), out);
  }
  // "version" and "--version" are what people try first; neither is a command of the tree.
  if (args.empty() || args[0] == "version" || args[0] == "--version" || args[0] == "-version") {
    out << name << " version " << version << "\n";
    out.flush();
    return 0;
  }
  // args is not empty here, so the failed lookup has filled lookup_error and Help returns 1.
  return Help(lookup_error, out);
}

}  // namespace quolm::cli
