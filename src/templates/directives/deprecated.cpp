/*
 * Fails the render at the first attribute whose name is on the deprecated list, and leaves the
 * element unchanged in either case.
 */
#include <string>

#include "base/fold.h"
#include "base/text.h"
#include "document/helpers.h"
#include "templates/directives/directives.h"

namespace quolm::templates::directives {

using base::Error;

Error DeprecatedDirective::Process(Document&, Node* element, data::TemplateData&,
                                   data::TemplateData&, std::ostream&) const {
  if (element == nullptr || !element->IsElement()) return Error();
  for (const document::Attribute& attr : element->attributes()) {
    for (const std::string& name : DeprecatedAttributeNames()) {
      // The comparison ignores case, and the message quotes the name as the element spells it.
      if (!base::EqualFold(attr.key, name)) continue;
      return Error::New("the " + base::Quote(attr.key) +
                        " directive is no longer supported (see 'quolmctl theme migrate' for "
                        "replacements);\n\n" +
                        document::ElementString(element));
    }
  }
  return Error();
}

}  // namespace quolm::templates::directives
