// cms content-type ls and cms content-type inspect.
#include "site/content_type.h"

#include "base/text.h"
#include "cmd/cms/cms.h"
#include "cmd/handlers.h"

namespace quolm::cmd::handlers {

Error CmsContentTypeLs(Command& c) {
  auto website = cms::LoadWebsite(c);
  if (!website.ok()) return website.error();
  auto types = site::ListContentTypes(**website);
  if (!types.ok()) return types.error();
  std::ostream& out = c.out();
  // An empty list gets a notice and a successful return, without table headings.
  if (types->items.empty()) {
    out << "No content types configured.\n";
    return Error();
  }
  cms::Columns columns([&types](std::string_view column) { return types->ColumnValues(column); });
  // Only the first column has a width. Row leaves the description, the last cell, unpadded, so
  // long descriptions need no measuring.
  const std::vector<size_t> widths = {c.ColumnWidth(columns, "Name", 1)};
  out << cms::Row({"Name", "Description"}, widths);
  out << cms::Row({"----", "-----------"}, widths);
  for (const auto& t : types->items) {
    out << cms::Row({t.metadata.name, t.metadata.description}, widths);
  }
  return Error();
}

// Only the spec of the content type is printed; its metadata, including the name it was found by,
// is not part of the output. A name that yields no content type is an error, unlike the empty
// listing above.
Error CmsContentTypeInspect(Command& c) {
  const std::string& name = c.args()[0];
  auto website = cms::LoadWebsite(c);
  if (!website.ok()) return website.error();
  auto type = site::GetContentTypeByName(**website, name, /*verbose=*/false, c.out());
  if (!type) return Error::New("content-type \"" + name + "\" not found");
  return cms::PrintJSON(c.out(), type->spec.TemplateData());
}

}  // namespace quolm::cmd::handlers
