// Patches: edits that put the answers of a content type's prompts into a new page's template
// data, their validation (also as a dry run against the definition's template) and applying
// them.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "data/value.h"
#include "site/prompt/prompt.h"

namespace quolm::site::patch {

inline constexpr std::string_view kAdd = "add";
inline constexpr std::string_view kReplace = "replace";
inline constexpr std::string_view kAppend = "append";
inline constexpr std::string_view kPagePrefix = "page.";

struct Patch {
  std::string op;
  std::string path;  // "page." and a key path into the page's template data
  std::string value_ref;

  base::Error Validate() const;
  data::TemplateData TemplateData() const;
  // Reads a definition entry; an empty `value_ref` is taken from the text of `value`.
  static base::Result<Patch> FromValue(const data::Value& value, std::string_view where);
};
using Patches = std::vector<Patch>;

// Prompt reference to answer.
using Values = std::map<std::string, data::Value, std::less<>>;

// The key path into the page's template data that a patch path names.
base::Result<std::string> DataPath(std::string_view path);

// Checks every patch and applies them, in order, to a copy of `template_data` with a probe
// answer, so that a definition whose patches cannot apply to its own template is refused.
base::Error ValidatePatches(const Patches& patches, const data::TemplateData& template_data);
// Every value_ref must name a prompt.
base::Error ValidateReferences(const Patches& patches,
                               const std::map<std::string, const prompt::Prompt*>& refs);

// Applies the patches in order. Nothing changes when a patch is invalid; a failing operation
// leaves the patches before it applied.
base::Error Apply(data::TemplateData& data, const Patches& patches, const Values& values);

}  // namespace quolm::site::patch
