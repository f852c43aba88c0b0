// Reading HTML into our node tree: whole documents and fragments parsed in the context of an
// element, with the HTML5 parser of modest (myhtml) converted into our own nodes at once.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "document/node.h"

namespace quolm::document {

// Nesting deeper than this many elements is refused: the HTML tree builder checks element
// scopes by walking the stack of open elements, which makes very deep input quadratic (100,000
// nested divs take seconds). The depth is estimated before parsing.
inline constexpr int kMaxNestingDepth = 10000;

// Parses a whole HTML document into `arena` and returns its document node. Invalid UTF-8
// becomes U+FFFD; `<template>` contents become ordinary children of the template element.
// With a `source` (a file the arena keeps, whose text is `html`), elements record where
// their start tags were written.
base::Result<Node*> ParseDocument(std::string_view html, Arena& arena,
                                  const SourceFile* source = nullptr);
// The same into a new arena.
base::Result<Tree> ParseDocument(std::string_view html);

// Parses `html` as a fragment in the context of `context` (its tag name and namespace decide,
// for example, that `<td>` in a `tr` context stays a cell). A null context, a document or a
// fragment node parses as in `<body>`. Returns the top-level nodes, parentless, in order.
base::Result<std::vector<Node*>> ParseFragment(std::string_view html, const Node* context,
                                               Arena& arena, const SourceFile* source = nullptr);

}  // namespace quolm::document
