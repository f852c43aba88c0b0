/*
 * Parses HTML into a node tree and copies the title text and three named meta values into template
 * data. A parse failure is the one error; an absent element just leaves its key out.
 */
#include "datafiles/html.h"

#include "document/match.h"
#include "document/parse.h"

namespace quolm::datafiles::html {

data::TemplateData ExtractTemplateData(const document::Node& root) {
  data::TemplateData out = data::TemplateData::New();
  if (const document::Node* title = document::Query(&root, {"title"})) {
    // A title without children sets no key, as if the element were absent.
    if (const document::Node* first = title->first_child()) {
      out.Put("title", data::Value(first->data()));
    }
  }
  for (const char* name : {"description", "created_at", "updated_at"}) {
    const document::Node* meta = document::Query(&root, {std::string("meta[name=") + name + "]"});
    if (meta == nullptr) continue;
    const document::Attribute* content = meta->FindAttribute("content");
    // A meta element without a content attribute still sets its key, to an empty string.
    out.Put(name, data::Value(content ? content->value : std::string()));
  }
  return out;
}

base::Result<data::TemplateData> UnmarshalTemplateData(std::string_view bytes) {
  auto tree = document::ParseDocument(bytes);
  if (!tree.ok()) return tree.error();
  return ExtractTemplateData(*tree->root);
}

}  // namespace quolm::datafiles::html
