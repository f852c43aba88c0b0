// cms page ls and cms page inspect.
#include <algorithm>

#include "base/controls.h"
#include "base/fold.h"
#include "base/text.h"
#include "base/time.h"
#include "cmd/cms/cms.h"
#include "cmd/handlers.h"
#include "site/feed_links.h"

namespace quolm::cmd::handlers {

Error CmsPageLs(Command& c) {
  // Without an argument every page is listed. A filter other than "all", "pages" or "drafts"
  // matches no page and leaves only the table headings.
  const std::string filter = c.args().IsEmpty() ? "all" : c.args()[0];
  auto website = cms::LoadWebsite(c, /*as_url=*/true);
  if (!website.ok()) return website.error();
  auto pages = cms::LoadedPages(**website, c.out());
  if (!pages.ok()) return pages.error();

  site::Pages kept;
  for (const auto& p : pages->items) {
    if (filter == "all" || (filter == "pages" && !p->draft) || (filter == "drafts" && p->draft)) {
      kept.items.push_back(p);
    }
  }
  std::vector<std::pair<std::string, site::PagePtr>> by_time;
  // The formatted time serves as both the sort key and the printed cell, so it is computed once
  // per page.
  for (const auto& p : kept.items) by_time.emplace_back(base::FormatRfc3339(p->LastModified()), p);
  // Ascending text order puts the oldest page first. The stable sort keeps pages with the same
  // time in the order they were discovered.
  std::stable_sort(by_time.begin(), by_time.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  kept.items.clear();
  for (auto& [_, p] : by_time) kept.items.push_back(p);

  // Titles and paths are shown with control characters escaped: a title could otherwise move
  // the cursor or write the terminal's clipboard.
  cms::Columns columns([&kept](std::string_view column) {
    // Escaping can lengthen a value, so widths are measured on the escaped text. The rows below
    // must escape the same fields or the columns would no longer line up.
    std::vector<std::string> values = kept.ColumnValues(column);
    for (std::string& v : values) v = base::EscapeControls(v);
    return values;
  });
  // The fixed 6 holds "Draft" or "false", five characters each, plus one space. Columns are asked
  // for by key, so "LastModified" here has no space although its heading does.
  const std::vector<size_t> widths = {c.ColumnWidth(columns, "LastModified", 1),
                                      c.ColumnWidth(columns, "Title", 1), 6,
                                      c.ColumnWidth(columns, "Path", 1)};
  std::ostream& out = c.out();
  out << cms::Row({"Last Modified", "Title", "Draft", "Path"}, widths);
  out << cms::Row({"-------------", "-----", "-----", "----"}, widths);
  for (const auto& [modified, p] : by_time) {
    out << cms::Row({modified, base::EscapeControls(p->title), p->draft ? "true" : "false",
                     base::EscapeControls(p->path)},
                    widths);
  }
  return Error();
}

Error CmsPageInspect(Command& c) {
  const std::string& path = c.args()[0];
  auto website = cms::LoadWebsite(c, /*as_url=*/true);
  if (!website.ok()) return website.error();
  site::Website& site = **website;
  auto pages = cms::LoadedPages(site, c.out());
  if (!pages.ok()) return pages.error();
  // The pages move into the website because the feed and template steps below work on site.pages.
  // The local pages must not be read after this.
  site.pages = std::move(*pages);
  if (Error err = site::LoadPageFeeds(site, site.pages, c.out())) return err;
  // Template data is resolved after the feeds are loaded and before the search, since the match
  // prints template_data as it stands.
  for (const auto& p : site.pages.items) p->ResolveTemplateData(&site);
  for (const auto& p : site.pages.items) {
    // Upper and lower case are treated alike, so "/About" finds "/about". The first match in page
    // order is printed.
    if (base::EqualFold(p->path, path)) return cms::PrintJSON(c.out(), p->template_data);
  }
  return Error::New("page \"" + path + "\" not found");
}

}  // namespace quolm::cmd::handlers
