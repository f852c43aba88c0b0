// Prompts: the questions a content type asks when a page is created, the rules that make a
// definition's prompts valid, and the value rules (types, equality) shared with patches.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "data/value.h"

namespace quolm::site::prompt {

inline constexpr std::string_view kText = "text";
inline constexpr std::string_view kNumber = "number";
inline constexpr std::string_view kBoolean = "boolean";
inline constexpr std::string_view kDropDown = "drop-down";

struct Option {
  std::string label;
  data::Value value;  // null when absent
};
using Options = std::vector<Option>;

bool OptionsContainValue(const Options& options, const data::Value& value);

struct Prompt {
  std::string id;
  std::string key;
  std::string name;
  std::string type;
  std::string label;
  std::string placeholder;
  std::string help;
  bool required = false;
  data::Value default_value;  // null when absent
  Options options;

  // The identity: the first of the trimmed id, key and name that is not empty; the others
  // must equal it when given.
  base::Result<std::string> Ref() const;
  // "text" when no type is given.
  std::string_view PromptType() const;
  base::Error Validate() const;
  // The definition's form: every key left out when empty.
  data::TemplateData TemplateData() const;
  // Reads a definition entry; `where` names it in errors ("spec.prompts.1").
  static base::Result<Prompt> FromValue(const data::Value& value, std::string_view where);
};
using Prompts = std::vector<Prompt>;

base::Error ValidatePrompts(const Prompts& prompts);
// Reference to prompt, with the reference errors of ValidatePrompts.
base::Result<std::map<std::string, const Prompt*>> PromptMap(const Prompts& prompts);

// Scalars are numbers (integers and floating-point), booleans and strings.
bool IsScalar(const data::Value& value);
std::optional<double> NumericValue(const data::Value& value);
bool ValueMatchesType(const data::Value& value, std::string_view type);
// Null equals only null; numbers compare by numeric value (1 equals 1.0); booleans and
// strings compare with their own kind only.
bool ValuesEqual(const data::Value& a, const data::Value& b);

// Shared by the definition readers of prompts, patches and content types: a field of a
// decoded file that must hold text (scalars are taken by their text form) or a boolean.
base::Result<std::string> StringField(const data::TemplateData& map, std::string_view key,
                                      std::string_view where);
base::Result<bool> BoolField(const data::TemplateData& map, std::string_view key,
                             std::string_view where);

}  // namespace quolm::site::prompt
