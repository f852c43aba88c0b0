/*
 * Tells whether a layout is a fragment, fills in a default markdown configuration where none is
 * set, and turns an element's attributes into template data.
 */
#include "templates/document/document.h"

namespace quolm::templates::document {

bool Document::IsFragment() const {
  // Without a layout the answer is false.
  return layout != nullptr && layout->type() != NodeType::kDocument;
}

void Document::EnsureMarkdownConfig() {
  if (!markdown_config) markdown_config = quolmmark::DefaultQuolmMarkConfig();
}

data::TemplateData Document::AttributeData(const Node& element) const {
  data::TemplateData out = data::TemplateData::New();
  for (const Attribute& a : element.attributes()) out.Put(a.key, data::Value(a.value));
  return out;
}

}  // namespace quolm::templates::document
