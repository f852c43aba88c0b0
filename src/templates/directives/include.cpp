#include "templates/directives/directives.h"

namespace quolm::templates::directives {

base::Error IncludeDirective::Process(Document&, Node*, data::TemplateData&, data::TemplateData&,
                            std::ostream&) const {
  return base::Error::New("directive not implemented yet: qm-include");
}

}  // namespace quolm::templates::directives
