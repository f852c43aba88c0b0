/*
 * Turns OPML text into template data by parsing it, writing it as JSON and decoding that JSON; a
 * parse error is returned, while a later failure or a null document gives a fresh
 * TemplateData::New().
 */
#include "templates/opmldata/opmldata.h"

#include "data/json.h"

namespace quolm::templates::opmldata {

using data::TemplateData;

base::Result<TemplateData> UnmarshalTemplateData(std::string_view bytes) {
  feeds::types::opml::OPML document;
  if (base::Error err = document.Unmarshal(bytes)) return err;
  return FromOPML(&document);
}

TemplateData FromOPML(const feeds::types::opml::OPML* document) {
  if (document == nullptr) return TemplateData::New();
  auto json = document->ToJSON();
  if (!json.ok()) return TemplateData::New();
  auto decoded = data::UnmarshalJSON(*json);
  if (!decoded.ok()) return TemplateData::New();
  return std::move(decoded).value();
}

}  // namespace quolm::templates::opmldata
