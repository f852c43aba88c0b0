// Test fixture for the value directives (apply, attrs, if, each): renders template markup
// with JSON data through the whole directive pipeline and returns the serialized HTML.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "data/json.h"
#include "document/parse.h"
#include "templates/directives/directive.h"
#include "templates/variable/functions.h"

namespace quolm::templates::directives::testing {

struct RenderOptions {
  bool tidy = false;
  bool strict = false;
  // Parse as a whole document instead of a fragment.
  bool full_page = false;
  std::shared_ptr<const variable::FuncMap> plugins;
};

inline base::Result<std::string> RenderWith(std::string_view html, data::TemplateData data,
                                            const RenderOptions& options = {}) {
  Document doc;
  doc.arena = document::Arena::Create();
  if (options.full_page) {
    auto root = document::ParseDocument(html, *doc.arena);
    if (!root.ok()) return root.error();
    doc.layout = *root;
  } else {
    auto nodes = document::ParseFragment(html, nullptr, *doc.arena);
    if (!nodes.ok()) return nodes.error();
    doc.layout = doc.arena->NewFragment();
    for (document::Node* n : *nodes) doc.layout->AppendChild(n);
  }
  doc.tidy_mode = options.tidy;
  doc.strict_mode = options.strict;
  doc.plugins = options.plugins;
  data::TemplateData user_data = data::TemplateData::New();
  std::ostringstream diagnostics;
  return Process(doc, data, user_data, &diagnostics);
}

inline base::Result<std::string> Render(std::string_view html, std::string_view json,
                                        const RenderOptions& options = {}) {
  auto data = data::UnmarshalJSON(json);
  if (!data.ok()) return data.error();
  return RenderWith(html, *data, options);
}

// The rendered HTML, or the error's message prefixed with "error: ".
inline std::string Output(std::string_view html, std::string_view json,
                          const RenderOptions& options = {}) {
  auto out = Render(html, json, options);
  return out.ok() ? *out : "error: " + out.error().message();
}

}  // namespace quolm::templates::directives::testing
