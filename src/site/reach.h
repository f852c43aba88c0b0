// Which templates and pages read more than their own page: a variable that reads the list of
// all pages, the whole website or build record, or the build time. A rebuild after a page
// edit renders again every page that may read such data.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "site/page.h"

namespace quolm::site {

class Website;

// Whether text holds a variable (`${ ... }` or `--qm-var(...)`) whose key path starts at
// `site` or `build` other than through a plain member (`site.title`, `build.id`), or reads
// `site.pages` or `build.date`; or an include or block whose name is computed.
bool ReachesBeyondPage(std::string_view text);

// The theme's files, scanned once per whole build.
struct TemplateReach {
  // Every page may read beyond itself: a fragment or block does, a layout that does can be
  // included elsewhere, or the theme could not be scanned whole.
  bool everything = true;
  std::set<std::string> scanned;   // resource paths of the scanned files
  std::set<std::string> reaching;  // the layouts among them that read beyond their page
};

TemplateReach ScanTemplateReach(const Website& website);

// Whether a page's own data, its feed's entries left out, holds a variable that reads beyond
// it (a template block in its Markdown). Kept in the page: its data is set when it loads.
bool OwnDataReaches(Page& page);

// Whether rendering `page` may read other pages' data: through its layout, a variable in its
// own data, or one in the data of a page its feed lists.
bool PageReachesBeyond(const TemplateReach& reach, const Website& website, Page& page);

}  // namespace quolm::site
