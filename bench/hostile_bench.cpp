// Costs of the limits against hostile input: the Markdown table estimate on ordinary and
// wide documents, and converting a large ordinary table (which must stay close to linear).
#include <benchmark/benchmark.h>

#include <string>

#include "markdown/quolmmark.h"
#include "markdown/table_budget.h"

namespace {

using quolm::markdown::CheckTableWork;

std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// About 560 KB either way: 20 columns by 2,800 rows, or 40,000 columns by 5 rows.
std::string OrdinaryTable() {
  std::string row = Repeat("| cell ", 20) + "|\n";
  return Repeat("| head ", 20) + "|\n" + Repeat("|---", 20) + "|\n" + Repeat(row, 2800);
}
std::string WideTable() {
  return Repeat("|a", 40000) + "|\n" + Repeat("|-", 40000) + "|\n" +
         Repeat(Repeat("|b", 40000) + "|\n", 3);
}

void BM_TableEstimate(benchmark::State& state) {
  static const std::string docs[] = {OrdinaryTable(), WideTable()};
  const std::string& doc = docs[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(CheckTableWork(doc));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_TableEstimate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ConvertOrdinaryTable(benchmark::State& state) {
  static const std::string doc = OrdinaryTable();
  for (auto _ : state) {
    auto mark = quolm::markdown::New();
    benchmark::DoNotOptimize(mark.Parse(doc));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ConvertOrdinaryTable)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
