/*
 * Turns command-line words into values on shared option records. Construction writes the defaults
 * into the records and indexes them by name; Parse then overwrites those it meets and returns
 * where it stopped, leaving the rest to the caller. The map holds plain pointers, so the records
 * must outlive the FlagSet.
 */
#include "cli/flags.h"

#include "base/text.h"

namespace quolm::cli {

bool ParseBoolWord(std::string_view word, bool& value) {
  if (word == "1" || word == "t" || word == "T" || word == "TRUE" || word == "true" ||
      word == "True") {
    value = true;
    return true;
  }
  if (word == "0" || word == "f" || word == "F" || word == "FALSE" || word == "false" ||
      word == "False") {
    value = false;
    return true;
  }
  return false;
}

FlagSet::FlagSet(const CommandOptions& options) {
  for (const auto& o : options.items()) {
    if (o->boolean) {
      o->bool_value = o->DefaultValue() == "true";
    } else {
      o->raw_value = o->DefaultValue();
    }
    if (!o->name.empty()) formal_[o->name] = o.get();
    if (!o->short_name.empty()) formal_[o->short_name] = o.get();
  }
}

base::Result<size_t> FlagSet::Parse(const std::vector<std::string>& args, size_t i) {
  while (i < args.size()) {
    const std::string& s = args[i];
    // A lone "-" counts as an ordinary argument and ends the run.
    if (s.size() < 2 || s[0] != '-') return i;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) return i + 1;  // "--" ends the option run
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return base::Error::New("bad flag syntax: " + s);
    }
    ++i;
    bool has_value = false;
    std::string value;
    // Only the first "=" splits: --title=a=b gives the name title and the value a=b.
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      has_value = true;
      name.resize(eq);
    }
    auto it = formal_.find(name);
    if (it == formal_.end()) {
      return base::Error::New("flag provided but not defined: -" + name);
    }
    CommandOption* option = it->second;
    // A switch never takes the next word: "--draft false" sets it to true and leaves "false" as an
    // argument.
    if (option->boolean) {
      bool b = true;
      if (has_value && !ParseBoolWord(value, b)) {
        return base::Error::New("invalid boolean value " + base::Quote(value) + " for -" + name +
                                ": parse error");
      }
      option->bool_value = b;
    } else {
      // The next word is taken whatever it looks like, so "-t -x" sets the value to "-x".
      if (!has_value && i < args.size()) {
        value = args[i];
        has_value = true;
        ++i;
      }
      if (!has_value) return base::Error::New("flag needs an argument: -" + name);
      option->raw_value = value;
    }
  }
  return i;
}

}  // namespace quolm::cli
