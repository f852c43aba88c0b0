// Cost of the text conventions that every message and output goes through.
#include <benchmark/benchmark.h>

#include "base/text.h"
#include "base/time.h"
#include "base/url.h"

namespace {

using quolm::base::FormatFloat;
using quolm::base::Quote;

void BM_QuoteAscii(benchmark::State& state) {
  const std::string text = "content/posts/2024/hello-world/index.md";
  for (auto _ : state) benchmark::DoNotOptimize(Quote(text));
}
BENCHMARK(BM_QuoteAscii);

void BM_QuoteUnicodeAndEscapes(benchmark::State& state) {
  // Hex escapes take as many hex digits as follow them, so the space after \xad matters: joined to
  // "end", the escape would swallow the e.
  const std::string text = "Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \"q\"\n\t\xc2\xad end";
  for (auto _ : state) benchmark::DoNotOptimize(Quote(text));
}
BENCHMARK(BM_QuoteUnicodeAndEscapes);

void BM_FormatFloat(benchmark::State& state) {
  const double values[] = {1.5, 100000, 1234567.0, 0.1 + 0.2, 1e-05, 3.0};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatFloat(values[i]));
    // The 6 must equal the length of values: i runs 0 to 5 and wraps, so the reported time is an
    // average over the mix of inputs.
    i = (i + 1) % 6;
  }
}
BENCHMARK(BM_FormatFloat);

void BM_ParseRfc3339(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(quolm::base::ParseRfc3339("2026-07-30T13:00:00-07:00"));
}
BENCHMARK(BM_ParseRfc3339);

void BM_UrlParseString(benchmark::State& state) {
  for (auto _ : state) {
    auto u = quolm::base::Url::Parse("https://user@example.com:8443/blog/a%20post/?q=1#top");
    // Turning the result back into text is timed too, so the figure covers a round trip.
    benchmark::DoNotOptimize(u->String());
  }
}
BENCHMARK(BM_UrlParseString);

}  // namespace

BENCHMARK_MAIN();
