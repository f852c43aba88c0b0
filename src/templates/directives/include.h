// Loading theme fragments for the include and block directives: resource lookup through the
// document's theme (or the built-in set), parsed in the context of the element's parent.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "document/helpers.h"
#include "document/node.h"
#include "templates/directives/document.h"
#include "templates/theme/builtins.h"

namespace quolm::templates::directives {

// "qm-include error" and "qm-include fragment error".
const base::Error& ErrInclude();
const base::Error& ErrIncludeFragment();

// Attributes never copied from a placeholder onto the markup that replaces it.
const document::Keys& ForwardedAttributeSkipKeys();

// How many include passes, counted across nested documents, a render may take. Real themes
// nest includes a handful of levels; a fragment that includes itself, directly or through
// others, reaches this and fails instead of expanding for ever.
inline constexpr int kMaxIncludeDepth = 64;

// The top-level nodes of the resource at `path` parsed in the context of `element`'s parent,
// in `element`'s arena. Errors are ErrIncludeFragment joined with the cause; a missing
// resource is the cause "open PATH: file does not exist".
base::Result<std::vector<document::Node*>> IncludeFragments(const Document& document,
                                                            const document::Node& element,
                                                            std::string_view path);
// The first element of IncludeFragments; else its first node; else a new empty node.
base::Result<document::Node*> IncludeFragment(const Document& document,
                                              const document::Node& element, std::string_view path);

// Inserts the markup of one built-in slot at the first element of the layout matching the
// slot's selector. A missing target or fragment does nothing; an unknown mode inserts nothing.
base::Error IncludeBuiltinSlot(const Document& document, const theme::Builtin& slot);

}  // namespace quolm::templates::directives
