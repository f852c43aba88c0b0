// Loading a layout from a theme: parsing the file for every render against the theme's parse
// cache (parse once, deep-clone per render), on a starter-like layout.
#include <benchmark/benchmark.h>

#include "starter_theme.h"
#include "templates/document/parse.h"
#include "templates/theme/theme.h"

namespace {

namespace document = quolm::templates::document;

using Fixture = quolm::bench::StarterTheme;

Fixture& Shared() {
  static Fixture* f = new Fixture();
  return *f;
}

// What loading a layout costs without the cache: read and parse the file each time.
void BM_LayoutParseEachTime(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    auto bytes = f.theme->ResourceBytes("layouts/default");
    auto tree = document::ParseDocument(**bytes);
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_LayoutParseEachTime);

void BM_LayoutCachedClone(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    auto tree = f.theme->LayoutHTML("default");
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_LayoutCachedClone);

}  // namespace

BENCHMARK_MAIN();
