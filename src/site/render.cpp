#include "site/render.h"

#include <algorithm>
#include <string_view>

#include "base/path.h"
#include "data/template_data.h"
#include "site/build.h"
#include "site/checks.h"
#include "templates/directives/budget.h"
#include "templates/directives/directive.h"
#include "templates/directives/document.h"
#include "templates/theme/builtins.h"

namespace quolm::site {

using base::Error;
using data::TemplateData;
using data::Value;

namespace {
constexpr size_t kRenderNodesPerPage = 32;
}  // namespace

const Error& ErrReadsWithheldTexts() {
  static const auto* err = new Error(Error::New("the render read texts of other pages"));
  return *err;
}

base::Result<std::string> RenderPage(const Build& build, const Website& website, const Page& page,
                                     std::ostream& w) {
  if (Error err = page.Validate()) return err;
  if (page.is_static) return base::ReadFile(base::FromSlash(page.uri.path));
  auto layout = website.theme->LayoutHTML(page.layout);
  if (!layout.ok()) return layout.error();
  templates::directives::Document doc;
  doc.arena = layout->arena;
  doc.layout = layout->root;
  doc.layout_name = page.layout;
  doc.theme = website.theme;
  doc.tidy_mode = website.config.tidy_mode;
  doc.markdown_config = website.MarkdownConfig();
  doc.plugins = build.FuncMap();
  // A page may list every page of the site: on a large site, room for a few dozen nodes per
  // page.
  doc.max_render_nodes = std::max(templates::directives::kMaxRenderNodes,
                                  kRenderNodesPerPage * website.pages.items.size());
  // The page sees its own texts; a withheld page's are read back for this render only.
  auto page_data = page.FullTemplateData();
  if (!page_data.ok()) return page_data.error();
  TemplateData context = build.RenderContext(nullptr);
  context.Put("page", Value(*page_data));
  TemplateData user_data = TemplateData::New();
  user_data.Put("page", Value(*page_data));
  data::WithheldReads withheld;
  auto html = templates::directives::Process(doc, context, user_data, &w);
  // Once the texts are back (no store), nothing is withheld and the render stands as it is.
  if (website.text_store && withheld.any()) return ErrReadsWithheldTexts();
  if (html.ok()) {
    for (const Finding& f : UnrenderedVariables(*doc.layout)) {
      build.warnings.Add(w, f.file, f.line, f.what);
    }
  }
  return html;
}

namespace {

// Outside tidy mode the refresh element of a page without `redirect` is hidden rather than
// removed, and qm-apply still renders what is left on it; its content falls back to empty
// text (which a browser ignores) so that such pages render.
constexpr std::string_view kHeadStart =
    "<!-- begin fragments/builtin/head_start.html -->\n"
    "<meta http-equiv=\"refresh\" content=\"${ page.refresh, '' }\" qm-if=\"${ page.redirect }\" "
    "qm-apply>\n"
    "<link rel=\"canonical\" href=\"${ page.canonical_url }\" qm-apply>\n"
    "<link rel=\"icon\" type=\"image/jpeg\" href=\"${ site.favicon.href, '/favicon.ico' }\" "
    "sizes=\"${ site.favicon.size, '32x32'}\" qm-apply>\n"
    "<link qm-each=\"link in ${ site.links }\" qm-if=\"${ link.rel }\" qm-if=\"${ link.href }\" "
    "qm-attrs=\"${ link }\">\n"
    "<link qm-each=\"link in ${ page.links }\" qm-if=\"${ link.rel }\" qm-if=\"${ link.href }\" "
    "qm-attrs=\"${ link }\">\n"
    "<meta name=\"generator\" content=\"${ site.generator, 'quolmtexting' }\" qm-apply>\n"
    "<meta qm-each=\"property in ${ site.metadata }\" "
    "qm-if=\"${ property.name,property.property }\" qm-if=\"${ property.content }\" "
    "qm-attrs=\"${ property }\">\n"
    "<meta qm-each=\"property in ${ page.metadata }\" "
    "qm-if=\"${ property.name,property.property }\" qm-if=\"${ property.content }\" "
    "qm-attrs=\"${ property }\">\n"
    "<!-- end fragments/builtin/head_start.html -->\n";

}  // namespace

void InstallBuiltins() {
  templates::theme::SetBuiltinsFS(
      {{"builtins/fragments/builtin/head_start.html", std::string(kHeadStart)}});
}

}  // namespace quolm::site
