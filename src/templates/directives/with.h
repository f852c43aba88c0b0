// The `qm-with` binding modifier: "${ variable } as name" attributes that bind values into a
// scoped copy of the data before a directive evaluates an element's expressions.
#pragma once

#include "base/error.h"
#include "data/value.h"
#include "document/node.h"
#include "templates/directives/tokens.h"

namespace quolm::templates::directives {

// "^[A-Za-z_][A-Za-z0-9_]*$"
bool IsBindingName(std::string_view name);

base::Error ValidateWithExpression(const Tokens& tokens);

// Binds every qm-with attribute of the element (in attribute order) into `data`.
base::Error Bindings(const document::Node* element, data::TemplateData& data, bool strict);

// A ShallowClone of `data` with the element's bindings added.
base::Result<data::TemplateData> ScopedData(const document::Node* element,
                                            const data::TemplateData& data, bool strict);

}  // namespace quolm::templates::directives
