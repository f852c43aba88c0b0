// Shared parts of the cms command group (the handlers are in the files next to this one).
#include "cmd/cms/cms.h"

#include "base/text.h"
#include "base/url.h"
#include "data/json.h"

namespace quolm::cmd::cms {

// Parsing under as_url only checks the option. The parsed result is dropped and the raw text
// becomes the path below, so "c#" is not cut at the "#".
base::Result<std::shared_ptr<site::Website>> LoadWebsite(const Command& c, bool as_url) {
  const std::string config = c.options().Get("config");
  if (as_url) {
    if (auto parsed = base::Url::Parse(config); !parsed.ok()) return parsed.error();
  }
  auto website = std::make_shared<site::Website>();
  website->uri = base::Url();
  website->uri->path = config;
  if (Error err = website->Load(false, nullptr, &c.out())) return err;
  return website;
}

base::Result<site::Pages> LoadedPages(const site::Website& website, std::ostream& w) {
  auto pages = site::GetPages(website, website.ContentDirPath(), &w);
  if (!pages.ok()) return pages.error();
  // LoadPages works on the list GetPages has just found, so discovery has to come first. An error
  // in either step discards the list.
  if (Error err = site::LoadPages(website, *pages, nullptr, false, w)) return err;
  return pages;
}

// The value is encoded in full before anything is written, so a failed encoding leaves the output
// untouched.
Error PrintJSON(std::ostream& out, const data::Value& value) {
  auto json = data::EncodeJSON(value);
  if (!json.ok()) return json.error();
  out << *json << "\n";
  return Error();
}

std::string Row(const std::vector<std::string_view>& cells, const std::vector<size_t>& widths) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += ' ';
    // Cells beyond the end of widths are written unpadded. With widths {5}, the cells "Name" and
    // "Description" give "Name", two spaces, then "Description".
    line += i < widths.size() ? base::PadRight(cells[i], widths[i]) : std::string(cells[i]);
  }
  line += '\n';
  return line;
}

}  // namespace quolm::cmd::cms
