// Fuzzes the render budget as the include and iteration directives use it: the input is a set
// of fragments, each naming the fragments it includes and how many copies an iteration makes
// of it. Expanding them into one arena, with the budget checked before every insertion as the
// directives do, must stop with the budget's error (naming layout and directive) before the
// arena passes the budget by more than one insertion, however the fragments fan out.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "document/node.h"
#include "fuzz/fuzz_check.h"
#include "templates/directives/budget.h"
#include "templates/directives/document.h"

namespace {

namespace directives = quolm::templates::directives;
namespace document = quolm::document;

constexpr size_t kMaxFragments = 16;

struct Fragment {
  std::vector<size_t> includes;  // indexes of fragments included
  size_t copies = 1;             // iteration copies of the whole fragment
  std::string text;
};

std::vector<Fragment> Decode(const uint8_t* data, size_t size) {
  std::vector<Fragment> out;
  size_t i = 0;
  while (i < size && out.size() < kMaxFragments) {
    Fragment f;
    const size_t n = data[i++] % 4;
    for (size_t k = 0; k < n && i < size; ++k) f.includes.push_back(data[i++]);
    if (i < size) f.copies = 1 + data[i++] % 4;
    if (i < size) f.text.assign(data[i++] % 64, 'x');
    out.push_back(f);
  }
  for (Fragment& f : out) {
    for (size_t& inc : f.includes) inc %= out.size();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Fragment> fragments = Decode(data, size);
  if (fragments.empty()) return 0;
  directives::Document doc;
  doc.arena = document::Arena::Create();
  doc.layout = doc.arena->NewElement("html");
  doc.layout_name = "fuzz";
  // Work list of (fragment, parent) pairs, expanded breadth first as nested documents are.
  std::vector<std::pair<size_t, document::Node*>> pending{{0, doc.layout}};
  size_t largest = 0;
  quolm::base::Error stopped;
  while (!pending.empty() && !stopped) {
    auto [index, parent] = pending.back();
    pending.pop_back();
    const Fragment& f = fragments[index];
    for (size_t copy = 0; copy < f.copies && !stopped; ++copy) {
      stopped = directives::CheckRenderBudget(doc, "qm-each=\"copy\"");
      if (stopped) break;
      const size_t before = doc.arena->size();
      // Attached before it gets a child, so the insertion skips the ancestor walk that a chain
      // of self-includes hundreds of thousands deep would make quadratic.
      document::Node* element = doc.arena->NewElement("div");
      parent->AppendChild(element);
      element->AppendChild(doc.arena->NewText(f.text));
      for (size_t inc : f.includes) {
        stopped = directives::CheckRenderBudget(doc, "qm-include=\"f\"");
        if (stopped) break;
        pending.emplace_back(inc, element);
      }
      largest = std::max(largest, doc.arena->size() - before);
    }
  }
  QUOLM_FUZZ_CHECK(doc.arena->size() <= directives::kMaxRenderNodes + largest + 1);
  QUOLM_FUZZ_CHECK(doc.arena->bytes() <= directives::kMaxRenderBytes + 64);
  if (stopped) {
    const std::string& message = stopped.message();
    QUOLM_FUZZ_CHECK(message.rfind("layout \"fuzz\": qm-", 0) == 0);
    QUOLM_FUZZ_CHECK(message.find("exceeds the render budget") != std::string::npos);
  }
  return 0;
}
