/*
 * Reads the data file, then loads the layout from the theme, and passes both to
 * directives::Process in a Document, returning the first error met on the way.
 */
#include "templates/render.h"

#include <iostream>

#include "datafiles/datafiles.h"
#include "templates/directives/directive.h"
#include "templates/theme/theme.h"

namespace quolm::templates {

base::Result<std::string> Render(const std::string& data_path, const std::string& layout_path,
                                 const std::string& theme_path, bool untidy,
                                 std::shared_ptr<const markdown::QuolmMarkConfig> markdown_config,
                                 std::ostream* w) {
  std::ostream& out = w ? *w : std::cout;
  auto data = datafiles::ReadFile(data_path, datafiles::WithMarkdownConfig(markdown_config));
  if (!data.ok()) return data.error();

  base::Url uri;
  uri.path = theme_path;
  // Only the path of the URI is set. The document shares ownership of this theme from here on.
  auto theme = std::make_shared<const theme::Theme>(uri);
  auto layout = theme->ResourceHTML(layout_path);
  if (!layout.ok()) return layout.error();

  directives::Document doc;
  doc.arena = layout->arena;
  doc.layout = layout->root;
  doc.layout_name = layout_path;
  doc.theme = theme;
  doc.tidy_mode = !untidy;
  // Moved only here because ReadFile above needed the same pointer; moving it there would leave
  // the document without a config.
  doc.markdown_config = std::move(markdown_config);
  data::TemplateData user_data;
  return directives::Process(doc, *data, user_data, &out);
}

}  // namespace quolm::templates
