// OPML data files as template data: the document read into the OPML model and handed to
// templates in its JSON form ("opml", "version", "head", "body.outlines"...).
#pragma once

#include <string_view>

#include "base/error.h"
#include "data/value.h"
#include "feeds/types/opml/opml.h"

namespace quolm::datafiles::opml {

// Reads an OPML document; XML errors are returned. A document that cannot be converted gives
// an empty TemplateData without error.
base::Result<data::TemplateData> UnmarshalTemplateData(std::string_view bytes);
// The document's JSON form decoded as template data (so numbers and structure are exactly
// what a JSON data file would give); an empty TemplateData for a missing document or when the
// conversion fails.
data::TemplateData FromOPML(const feeds::types::opml::OPML* document);

}  // namespace quolm::datafiles::opml
