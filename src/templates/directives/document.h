// A document being rendered: the HTML tree plus the settings every directive consults
// (strict and tidy modes, theme, Markdown settings, variable-function plugins, block mode),
// and Markdown values turned into nodes of that tree.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "data/value.h"
#include "document/node.h"
#include "markdown/config.h"
#include "templates/variable/functions.h"

namespace quolm::templates::theme {
class Theme;
}  // namespace quolm::templates::theme

namespace quolm::templates::directives {

using document::Arena;
using document::Node;

struct Document {
  // The root being rendered: a document node for a full page, any other node for a fragment.
  Node* layout = nullptr;
  // Keeps the layout's nodes alive.
  std::shared_ptr<Arena> arena;
  std::shared_ptr<const theme::Theme> theme;
  bool strict_mode = false;
  bool tidy_mode = false;
  std::shared_ptr<const markdown::QuolmMarkConfig> markdown_config;
  // Variable-function plugins available to expressions; may be null.
  std::shared_ptr<const variable::FuncMap> plugins;
  bool block_mode = false;
  // The layout's name for messages (a theme resource path); empty for fragments rendered alone.
  std::string layout_name;
  // Include passes taken so far, nested documents included; bounds self-including fragments.
  int include_depth = 0;
  // The nodes a render may make (see budget.h); a website raises it with its number of pages,
  // since a page that lists every page legitimately grows with the site.
  size_t max_render_nodes = 1'000'000;

  // True when there is a layout and it is not a document node.
  bool IsFragment() const;
  // Full-page documents: the layout is absent or a document node.
  bool IsFullPage() const { return !IsFragment(); }
  void EnsureMarkdownConfig();
  // Each attribute key of the element mapped to its value; a repeated key keeps the later one.
  data::TemplateData AttributeData(const Node& element) const;
};

// Renders `value` as Markdown and parses the HTML in the context of `parent`.
base::Result<std::vector<Node*>> MarkdownContent(
    Node& parent, std::shared_ptr<const markdown::QuolmMarkConfig> config,
    const data::Value& value);

}  // namespace quolm::templates::directives
