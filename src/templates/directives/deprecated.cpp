#include "templates/directives/directives.h"

namespace quolm::templates::directives {

base::Error DeprecatedDirective::Process(Document&, Node*, data::TemplateData&, data::TemplateData&,
                            std::ostream&) const {
  return base::Error::New("directive not implemented yet: qm-deprecated");
}

}  // namespace quolm::templates::directives
