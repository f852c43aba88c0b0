/*
 * Stops a page render once its arena holds more nodes or bytes than allowed; a document without an
 * arena is not limited.
 */
#include "templates/directives/budget.h"

#include <algorithm>
#include <string>

#include "base/text.h"

namespace quolm::templates::directives {

base::Error CheckRenderBudget(const Document& doc, std::string_view what) {
  if (doc.arena == nullptr) return base::Error();
  const size_t nodes = doc.arena->size();
  const size_t bytes = doc.arena->bytes();
  // A document can raise the node limit but not lower it: 500 still gives 1,000,000.
  const size_t max_nodes = std::max(doc.max_render_nodes, kMaxRenderNodes);
  if (nodes <= max_nodes && bytes <= kMaxRenderBytes) return base::Error();
  std::string layout =
      doc.layout_name.empty() ? "" : "layout " + base::Quote(doc.layout_name) + ": ";
  // When both limits are passed, the message names the node limit.
  std::string limit = nodes > max_nodes ? std::to_string(max_nodes) + " nodes"
                                        : std::to_string(kMaxRenderBytes) + " bytes";
  return base::Error::New(layout + std::string(what) + " exceeds the render budget of " + limit +
                          " per page: includes or iterations multiply without bound");
}

}  // namespace quolm::templates::directives
