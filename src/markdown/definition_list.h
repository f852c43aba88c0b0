// Definition lists: a term line followed by lines that begin with ": " becomes <dl>, <dt> and
// <dd>; a blank line between term and definition makes the definition a paragraph.
#pragma once

#include <cmark-gfm.h>

#include <vector>

namespace quolm::markdown {

// Rewrites the paragraphs of the tree that form definition lists. Adjacent lists merge.
void ApplyDefinitionLists(const std::vector<cmark_node*>& paragraphs);

}  // namespace quolm::markdown
