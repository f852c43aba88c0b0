// Rendering an attribute with three variables against a warm page map.
#include <benchmark/benchmark.h>

#include "data/json.h"
#include "templates/variable/render.h"

namespace {

using quolm::data::TemplateData;
namespace variable = quolm::templates::variable;

// Has no page.missing on purpose: the expressions below list that path first and a path that
// exists second.
TemplateData PageData() {
  return *quolm::data::UnmarshalJSON(
      R"({"page": {"title": "Hello", "slug": "hello-world", "n": 3},
          "site": {"base_url": "https://example.org", "title": "Site"}})");
}

void BM_RenderStringThreeVariables(benchmark::State& state) {
  TemplateData data = PageData();
  // Two variables with a single path, then one with two, of which only page.n (3) is in the data;
  // literal text sits between them.
  const std::string source = "${ site.base_url }/posts/${ page.slug }/#${ page.missing, page.n }";
  for (auto _ : state) {
    auto r = variable::RenderString(source, data, variable::kDefaultSyntax);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RenderStringThreeVariables);

void BM_RenderStringNoVariables(benchmark::State& state) {
  TemplateData data = PageData();
  // Contains no "${", so the output equals the input and the time is that of finding nothing to
  // replace.
  const std::string source = "nav-link nav-link--primary";
  for (auto _ : state) {
    auto r = variable::RenderString(source, data, variable::kDefaultSyntax);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RenderStringNoVariables);

void BM_ResolveValue(benchmark::State& state) {
  TemplateData data = PageData();
  for (auto _ : state) {
    // Yields a typed value instead of rendered text, so this measures the lookup without building
    // an output string.
    auto r = variable::ResolveValue("${ page.missing, page.title }", data);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ResolveValue);

}  // namespace

BENCHMARK_MAIN();
