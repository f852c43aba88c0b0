// theme ls: the website's own theme and every theme.json below its themes directory.
#include "base/controls.h"
#include "cmd/cms/cms.h"
#include "cmd/handlers.h"
#include "cmd/theme/theme.h"

namespace quolm::cmd::handlers {

namespace {

using ThemeList = std::vector<std::shared_ptr<templates::theme::Theme>>;

// Names and versions come from theme.json files that packages brought: shown with their
// control characters escaped, so that none can act on the terminal.
std::vector<std::string> ThemeColumn(const ThemeList& themes, std::string_view column) {
  std::vector<std::string> out;
  for (const auto& t : themes) {
    if (column == "Path" || column == "path") {
      out.push_back(base::EscapeControls(t->uri() ? t->uri()->path : std::string()));
    } else if (column == "Name" || column == "name") {
      out.push_back(base::EscapeControls(t->name()));
    } else if (column == "Version" || column == "version") {
      out.push_back(base::EscapeControls(t->version()));
    } else {
      break;
    }
  }
  return out;
}

}  // namespace

Error ThemeLs(Command& c) {
  auto website = theme::LoadWebsite(c);
  if (!website.ok()) return website.error();
  auto themes = (*website)->ListThemes(c.out());
  if (!themes.ok()) return themes.error();
  cms::Columns columns([&](std::string_view column) { return ThemeColumn(*themes, column); });
  const std::vector<size_t> widths = {c.ColumnWidth(columns, "Path", 1),
                                      c.ColumnWidth(columns, "Name", 1),
                                      c.ColumnWidth(columns, "Version", 1)};
  std::ostream& out = c.out();
  out << cms::Row({"Path", "Name", "Version"}, widths);
  out << cms::Row({"----", "----", "-------"}, widths);
  const auto paths = ThemeColumn(*themes, "Path");
  const auto names = ThemeColumn(*themes, "Name");
  const auto versions = ThemeColumn(*themes, "Version");
  for (size_t i = 0; i < themes->size(); ++i) {
    out << cms::Row({paths[i], names[i], versions[i]}, widths);
  }
  return Error();
}

}  // namespace quolm::cmd::handlers
