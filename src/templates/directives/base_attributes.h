// Rewriting relative URLs against a base: the attribute pass behind `qm-base`, which makes a
// fragment written with relative links work wherever it is placed.
#pragma once

#include <ostream>
#include <string_view>

#include "base/error.h"
#include "base/url.h"
#include "document/node.h"
#include "templates/directives/document.h"

namespace quolm::templates::directives {

// Resolves `attribute` of `element` and of its descendants against `base_url`, skipping
// elements inside or carrying an iteration or base attribute (those rewrite themselves in
// their own turn). Values that are already absolute (a scheme such as "https:", "data:" or
// "mailto:", or a leading "/" or "//") are left as they are.
base::Error ResolveBasedAttributes(const Document& document, document::Node* element,
                                   std::string_view attribute, const base::Url& base_url,
                                   std::ostream& w);

}  // namespace quolm::templates::directives
