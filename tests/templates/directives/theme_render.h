// Test fixture for the composing directives (include, builtins, layout data, blocks): a theme
// in a temporary directory, layouts rendered from it through the whole pipeline.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "data/json.h"
#include "document/parse.h"
#include "support/process.h"
#include "templates/directives/directive.h"
#include "templates/theme/theme.h"

namespace quolm::templates::directives::testing {

struct ThemeRenderOptions {
  bool tidy = true;
  bool strict = false;
  bool with_theme = true;
  // JSON of the user data handed to blocks; null when empty.
  std::string user_data;
};

class ThemeRender {
 public:
  ThemeRender() {
    base::Url u;
    u.path = dir_.Join("theme.json");
    theme_ = std::make_shared<theme::Theme>(u);
  }

  void Write(const std::string& rel, const std::string& content) const { dir_.Write(rel, content); }
  const quolm::testing::TempDir& dir() const { return dir_; }
  std::shared_ptr<theme::Theme> theme() const { return theme_; }

  // Renders the theme's layout `ref` with JSON `data`.
  base::Result<std::string> Render(std::string_view ref, std::string_view json = "{}",
                                   const ThemeRenderOptions& options = {}) const {
    auto tree = theme_->LayoutHTML(ref);
    if (!tree.ok()) return tree.error();
    Document doc;
    doc.arena = tree->arena;
    doc.layout = tree->root;
    return RenderDocument(doc, json, options);
  }

  // Renders with a render-own top-level map over `shared`'s nested maps, as a build does.
  base::Result<std::string> RenderShared(std::string_view ref, const data::TemplateData& shared,
                                         const ThemeRenderOptions& options = {}) const {
    auto tree = theme_->LayoutHTML(ref);
    if (!tree.ok()) return tree.error();
    Document doc;
    doc.arena = tree->arena;
    doc.layout = tree->root;
    if (options.with_theme) doc.theme = theme_;
    doc.tidy_mode = options.tidy;
    data::TemplateData data = shared.ShallowClone();
    data::TemplateData user_data = shared;
    std::ostringstream diagnostics;
    return Process(doc, data, user_data, &diagnostics);
  }

  // Renders markup parsed as a fragment (not a full page).
  base::Result<std::string> RenderFragment(std::string_view html, std::string_view json = "{}",
                                           const ThemeRenderOptions& options = {}) const {
    Document doc;
    doc.arena = document::Arena::Create();
    auto nodes = document::ParseFragment(html, nullptr, *doc.arena);
    if (!nodes.ok()) return nodes.error();
    doc.layout = doc.arena->NewFragment();
    for (document::Node* n : *nodes) doc.layout->AppendChild(n);
    return RenderDocument(doc, json, options);
  }

  // The rendered HTML, or the error's message prefixed with "error: ".
  std::string Output(std::string_view ref, std::string_view json = "{}",
                     const ThemeRenderOptions& options = {}) const {
    auto out = Render(ref, json, options);
    return out.ok() ? *out : "error: " + out.error().message();
  }

 private:
  base::Result<std::string> RenderDocument(Document& doc, std::string_view json,
                                           const ThemeRenderOptions& options) const {
    if (options.with_theme) doc.theme = theme_;
    doc.tidy_mode = options.tidy;
    doc.strict_mode = options.strict;
    auto data = data::UnmarshalJSON(json);
    if (!data.ok()) return data.error();
    data::TemplateData user_data;
    if (!options.user_data.empty()) {
      auto u = data::UnmarshalJSON(options.user_data);
      if (!u.ok()) return u.error();
      user_data = *u;
    }
    std::ostringstream diagnostics;
    return Process(doc, *data, user_data, &diagnostics);
  }

  quolm::testing::TempDir dir_;
  std::shared_ptr<theme::Theme> theme_;
};

}  // namespace quolm::templates::directives::testing
