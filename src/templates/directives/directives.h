// The twelve directives. Their element selection lives with the pipeline (pipeline.cpp);
// each directive's processing lives in its own file.
#pragma once

#include "templates/directives/directive.h"

namespace quolm::templates::directives {

// The macro argument is a class name, which cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define QUOLM_DIRECTIVE(Name)                                                           \
  class Name : public Directive {                                                       \
   public:                                                                              \
    std::vector<std::string> Attributes(bool strict) const override;                    \
    std::vector<Node*> Elements(Document& document) const override;                     \
    std::vector<Node*> NextElements(Document& document) const override;                 \
    base::Error Process(Document& document, Node* element, data::TemplateData& data,    \
                        data::TemplateData& user_data, std::ostream& w) const override; \
    std::vector<std::string> Selectors(bool strict) const override;                     \
  }

QUOLM_DIRECTIVE(IncludeDirective);
QUOLM_DIRECTIVE(BuiltinsDirective);
QUOLM_DIRECTIVE(LayoutDataDirective);
QUOLM_DIRECTIVE(DeprecatedDirective);
QUOLM_DIRECTIVE(DebugDirective);
QUOLM_DIRECTIVE(ConditionalDirective);
QUOLM_DIRECTIVE(EachDirective);
QUOLM_DIRECTIVE(ApplyDirective);
QUOLM_DIRECTIVE(AttributeMapDirective);
QUOLM_DIRECTIVE(BlockDirective);
QUOLM_DIRECTIVE(PipeDirective);
QUOLM_DIRECTIVE(BaseDirective);

// NOLINTEND(bugprone-macro-parentheses)
#undef QUOLM_DIRECTIVE

// The names of the deprecated directive, both forms always.
const std::vector<std::string>& DeprecatedAttributeNames();

}  // namespace quolm::templates::directives
