// Fuzzes the Markdown table budget against the table parser it guards: text the estimate
// accepts is parsed and rendered with the table extension (a slow input is a libFuzzer
// timeout, a finding), and the tables it produced must fit the budget the estimate allowed.

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "markdown/table_budget.h"

namespace {

namespace quolmmark = quolm::markdown;

// Cells and rows of every table in the tree.
int64_t CountTableNodes(cmark_node* root) {
  int64_t count = 0;
  cmark_iter* iter = cmark_iter_new(root);
  for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
    if (ev != CMARK_EVENT_ENTER) continue;
    const char* type = cmark_node_get_type_string(cmark_iter_get_node(iter));
    if (std::string_view(type).rfind("table", 0) == 0) ++count;
  }
  cmark_iter_free(iter);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (markdown::CheckTableWork(text)) return 0;  // refused: never parsed
  cmark_gfm_core_extensions_ensure_registered();
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_UNSAFE);
  cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension("table"));
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* root = cmark_parser_finish(parser);
  QUOLM_FUZZ_CHECK(root != nullptr);
  // Every table node is at least one step of the estimate.
  QUOLM_FUZZ_CHECK(CountTableNodes(root) <= markdown::kMaxTableWork);
  char* html =
      cmark_render_html(root, CMARK_OPT_UNSAFE, cmark_parser_get_syntax_extensions(parser));
  QUOLM_FUZZ_CHECK(html != nullptr);
  std::free(html);
  cmark_node_free(root);
  cmark_parser_free(parser);
  return 0;
}
