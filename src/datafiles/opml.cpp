/*
 * Decodes OPML by parsing it into the OPML model, writing that model as JSON and reading the JSON
 * back as template data, so templates get the same value types as from a JSON file.
 */
#include "datafiles/opml.h"

#include "data/json.h"

namespace quolm::datafiles::opml {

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

}  // namespace quolm::datafiles::opml
