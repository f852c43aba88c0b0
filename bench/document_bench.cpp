// Benchmarks of the HTML document model: parse and serialize, deep clone, directive queries.
#include <benchmark/benchmark.h>

#include <string>

#include "document/match.h"
#include "document/node.h"
#include "document/parse.h"
#include "document/serialize.h"

namespace {

using quolm::document::Arena;
using quolm::document::CompileSelector;
using quolm::document::HTML;
using quolm::document::ParseDocument;
using quolm::document::QueryRoot;

// A layout of about `target` bytes shaped like a theme's: a head with metadata, navigation,
// cards with directive attributes, iteration blocks with nested conditionals, a footer.
std::string Layout(size_t target) {
  // The main, body and html elements stay open here; the footer text appended after the loop
  // closes them.
  std::string html =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>${ page.title } | ${ site.title }</title>"
      "<meta name=\"layout:section\" content=\"blog\"><link rel=\"stylesheet\" href=\"/s.css\">"
      "<style>body { margin: 0; } .card > h2 { color: --qm-var(theme.color); }</style></head>"
      "<body class=\"page\"><header><nav><ul qm-each=\"item in ${ site.menu }\">"
      "<li qm-if=\"${ item.visible }\"><a qm-attrs=\"${ item.attrs }\" href=\"${ item.url }\">"
      "${ item.title }</a></li></ul></nav></header><main>";
  // A section is just under 400 bytes, so stopping 400 short of the target leaves room for the
  // last one and keeps the finished page close to the target once the footer is added.
  for (int i = 0; html.size() + 400 < target; ++i) {
    // The running number gives each section its own id: s0, s1 and so on.
    html += "<section class=\"card\" id=\"s" + std::to_string(i) +
            "\"><h2 qm-if=\"${ page.show }\">Title &amp; more</h2>"
            "<p>Some text with <b>bold</b>, <i>italic</i> and a <a href=\"/x\">link</a>.</p>"
            "<div qm-each=\"post in ${ page.posts }\"><article qm-if=\"${ post.draft }\">"
            "<h3>${ post.title }</h3><p qm-apply=\"${ post.summary }\"></p></article></div>"
            "<img src=\"/i.png\" alt=\"x\"><span data-qm-if=\"${ a }\">&nbsp;</span></section>";
  }
  html += "</main><footer><p>&copy; ${ site.year }</p></footer></body></html>";
  return html;
}

void BM_ParseAndSerialize50K(benchmark::State& state) {
  const std::string layout = Layout(50 * 1024);
  for (auto _ : state) {
    auto tree = ParseDocument(layout);
    std::string out = HTML(*tree->root);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * layout.size()));
}
BENCHMARK(BM_ParseAndSerialize50K)->Unit(benchmark::kMicrosecond);

void BM_Parse50K(benchmark::State& state) {
  const std::string layout = Layout(50 * 1024);
  for (auto _ : state) {
    auto tree = ParseDocument(layout);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * layout.size()));
}
BENCHMARK(BM_Parse50K)->Unit(benchmark::kMicrosecond);

void BM_DeepClone50K(benchmark::State& state) {
  auto tree = ParseDocument(Layout(50 * 1024));
  for (auto _ : state) {
    // A new arena for each iteration keeps clones from piling up; its creation and release are
    // part of the measured time.
    auto arena = Arena::Create();
    benchmark::DoNotOptimize(arena->Clone(*tree->root));
  }
  state.counters["nodes"] = static_cast<double>(tree->arena->size());
}
BENCHMARK(BM_DeepClone50K)->Unit(benchmark::kMicrosecond);

void BM_QueryRootDirectiveSelector(benchmark::State& state) {
  // Grow the layout until it has the requested number of elements.
  const auto elements = static_cast<size_t>(state.range(0));
  // Starts at 4 KB and adds 1 KB per try. A section holds 12 elements, so the final tree passes
  // the requested number by a few dozen at most; the real number is reported as a counter.
  size_t size = 4096;
  auto tree = ParseDocument(Layout(size));
  // Captures tree by reference, so each call counts the tree most recently parsed.
  auto count = [&] { return QueryRoot(tree->root, {"*"}).size(); };
  while (count() < elements) tree = ParseDocument(Layout(size += 1024));
  // Selects conditionals that are neither inside an iteration block nor on the same element as
  // one, in both attribute spellings. In each section the h2 and the span match, while the article
  // is left out because its parent div has qm-each.
  const std::string selector =
      "[qm-if]:not([qm-each] [qm-if], [qm-each][qm-if]), "
      "[data-qm-if]:not([qm-each] [data-qm-if], [qm-each][data-qm-if])";
  // Overwritten rather than summed, since each iteration runs the same query on an unchanged tree.
  size_t found = 0;
  for (auto _ : state) {
    auto matches = QueryRoot(tree->root, {selector});
    found = matches.size();
    benchmark::DoNotOptimize(matches);
  }
  state.counters["elements"] = static_cast<double>(count());
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_QueryRootDirectiveSelector)
    ->Arg(500)
    ->Arg(2000)
    ->Arg(8000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
