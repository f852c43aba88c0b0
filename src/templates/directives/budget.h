// The work one page render may do: a bound on the nodes (and their bytes) that includes and
// iterations create, so that fragments including each other or nested iterations fail the page
// instead of growing until memory runs out.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "templates/directives/document.h"

namespace quolm::templates::directives {

// Far above any real page (a long page has a few thousand nodes), far below what exhausts
// memory: a million nodes take some 200 MB. The default of `Document::max_render_nodes`.
inline constexpr size_t kMaxRenderNodes = 1'000'000;
inline constexpr size_t kMaxRenderBytes = size_t{256} << 20;

// An error once the document's arena has made more nodes or bytes than a render may: it names
// the layout and `what` (the include or iteration about to add more).
base::Error CheckRenderBudget(const Document& doc, std::string_view what);

}  // namespace quolm::templates::directives
