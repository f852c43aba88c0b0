#include "templates/directives/directives.h"

namespace quolm::templates::directives {

base::Error BuiltinsDirective::Process(Document&, Node*, data::TemplateData&, data::TemplateData&,
                            std::ostream&) const {
  return base::Error::New("directive not implemented yet: qm-builtins");
}

}  // namespace quolm::templates::directives
