#include "templates/directives/directives.h"

namespace quolm::templates::directives {

using base::Error;

Error LayoutDataDirective::Process(Document&, Node* element, data::TemplateData& data,
                                   data::TemplateData&, std::ostream&) const {
  if (element == nullptr) return Error();
  const data::Value* existing = data.Find("layout");
  // The layout map may have come from the caller and be shared with other renders, so this
  // render writes into its own deep copy.
  data::TemplateData layout =
      existing != nullptr && existing->IsMap() && !existing->AsMap().IsPlain()
          ? existing->AsMap().Clone()
          : data::TemplateData::New();
  data.Put("layout", layout);
  const document::Attribute* name = element->FindAttribute("name");
  const document::Attribute* content = element->FindAttribute("content");
  std::string_view key = name ? std::string_view(name->value) : std::string_view();
  if (key.starts_with("layout:")) key.remove_prefix(7);
  // A key that cannot be set (empty, or crossing a non-map value) is ignored.
  (void)layout.Set(key, data::Value(content ? content->value : std::string()));
  return Error();
}

}  // namespace quolm::templates::directives
