// Rendering a starter-like page from a theme through the whole directive pipeline, one page's
// data, single-threaded.
#include <benchmark/benchmark.h>

#include <sstream>

#include "data/json.h"
#include "document/parse.h"
#include "starter_theme.h"
#include "templates/directives/directive.h"
#include "templates/theme/theme.h"

namespace {

namespace data = quolm::data;

// Builds the JSON by joining strings, so the values must need no JSON escaping. Posts 5, 10, 15
// and 20 are unpublished, which leaves 16 of the 20 for the layout's qm-if to let through.
std::string PageData() {
  std::string posts;
  for (int i = 1; i <= 20; ++i) {
    // A comma goes before each post but the first, since JSON allows no trailing one.
    if (i > 1) posts += ",";
    // The day stays within 10 to 27, so it has two digits without padding: i = 17 gives 27, i = 18
    // wraps to 10.
    posts += R"({"title":"Post )" + std::to_string(i) + R"(","url":"/blog/post-)" +
             std::to_string(i) + R"(/","date":"2024-01-)" + std::to_string(10 + i % 18) +
             R"(","summary":"A short summary of post number )" + std::to_string(i) +
             R"(.","published":)" + (i % 5 == 0 ? "false" : "true") + "}";
  }
  return R"({"site":{"title":"My Site","author":"Ann"},"page":{"title":"Blog","summary":"All posts","posts":[)" +
         posts + "]}}";
}

struct Fixture : quolm::bench::StarterTheme {
  Fixture() { data_json = PageData(); }
  std::string data_json;
};

// Built on the first call and reused afterwards; calling it ahead of the timed loop keeps the
// writing of theme files out of the measurement.
Fixture& Shared() {
  static Fixture* f = new Fixture();
  return *f;
}

// A whole page: layout, three includes, built-in head, 20 iterated items with a condition
// and apply inside, serialized.
void BM_RenderStarterPage(benchmark::State& state) {
  Fixture& f = Shared();
  auto page = data::UnmarshalJSON(f.data_json);
  std::ostringstream diagnostics;
  for (auto _ : state) {
    // Fetched anew for each render, so obtaining the tree counts towards the measured time.
    auto tree = f.theme->LayoutHTML("default");
    quolm::templates::directives::Document doc;
    doc.arena = tree->arena;
    doc.layout = tree->root;
    doc.theme = f.theme;
    doc.tidy_mode = true;
    data::TemplateData d = page->ShallowClone();
    data::TemplateData user;
    auto html = quolm::templates::directives::Process(doc, d, user, &diagnostics);
    if (!html.ok()) {
      // SkipWithError only marks the run as failed; a range-for loop over the state still has to
      // be left explicitly.
      state.SkipWithError(html.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(html);
  }
}
BENCHMARK(BM_RenderStarterPage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
