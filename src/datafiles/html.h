// Template data of an HTML data file: its title and the description, created_at and
// updated_at meta elements.
#pragma once

#include <string_view>

#include "base/error.h"
#include "data/value.h"
#include "document/node.h"

namespace quolm::datafiles::html {

base::Result<data::TemplateData> UnmarshalTemplateData(std::string_view bytes);
// Each key only when its element exists.
data::TemplateData ExtractTemplateData(const document::Node& root);

}  // namespace quolm::datafiles::html
