/*
 * Converts OPML to template data by way of JSON, so templates see the shape that ToJSON writes.
 * Unreadable OPML is an error, but a null document or a failed JSON step yields
 * TemplateData::New().
 */
#include "feeds/opmldata/opmldata.h"

#include "templates/data/json.h"

namespace quolm::feeds::opmldata {

using templates::data::TemplateData;

base::Result<TemplateData> UnmarshalTemplateData(std::string_view bytes) {
  types::opml::OPML document;
  if (base::Error err = document.Unmarshal(bytes)) return err;
  return FromOPML(&document);
}

TemplateData FromOPML(const types::opml::OPML* document) {
  if (document == nullptr) return TemplateData::New();
  auto json = document->ToJSON();
  if (!json.ok()) return TemplateData::New();
  auto data = templates::data::UnmarshalJSON(*json);
  if (!data.ok()) return TemplateData::New();
  return std::move(data).value();
}

}  // namespace quolm::feeds::opmldata
