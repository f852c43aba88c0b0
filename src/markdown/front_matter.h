// YAML front matter of a Markdown document: splitting it off the body and turning the decoded
// YAML into a string-keyed map, as every reader of page and data files expects it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "data/value.h"

namespace quolm::markdown {

struct FrontMatterSplit {
  std::string_view yaml;  // the lines between the two delimiter lines
  std::string_view body;  // everything after the closing delimiter line
};

// Front matter exists when the first line is made of hyphens alone (at least three, trailing
// white space allowed) and a later line of the same kind closes it. Without a closing line
// there is none, so that a document which merely starts with a thematic break keeps its text.
std::optional<FrontMatterSplit> SplitFrontMatter(std::string_view source);

// Normalises a decoded front matter: map keys of any kind become their text form, recursively
// through maps and lists. A value that is not a map gives an empty map.
data::TemplateData NormalizeFrontMatter(const data::Value& value);

}  // namespace quolm::markdown
