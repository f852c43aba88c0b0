// Mistakes that do not stop a build but leave a page wrong: front matter that is not YAML,
// times that are no times, attributes that look like directives and are none, and variable
// markers that no qm-apply rendered.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data/value.h"
#include "document/node.h"
#include "templates/theme/theme.h"

namespace quolm::site {

// One finding: the file (a template relative to the theme root, a page relative to the
// website root), the line and what is wrong.
struct Finding {
  std::string file;
  size_t line = 0;
  std::string what;
};

// Front matter of a Markdown page file that is not valid YAML (the page is then published
// with it as text), and `created_at`/`updated_at` values that are neither RFC 3339 times nor
// plain dates. `file` names the page in the findings; `data` is the page's parsed data.
std::vector<Finding> PageFileProblems(const std::string& file, std::string_view bytes,
                                      const data::TemplateData& data);

// Attributes of the theme's layouts, fragments and blocks that begin with `qm-` or `data-qm-`
// but name no directive or modifier, with the nearest directive name.
std::vector<Finding> UnknownDirectiveAttributes(const templates::theme::Theme& theme);

// Text and attribute values of template elements in a rendered tree that still hold "${",
// outside script, style, pre, code and textarea (where such text is meant).
std::vector<Finding> UnrenderedVariables(const document::Node& root);

}  // namespace quolm::site
