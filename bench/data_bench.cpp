// Template data: key-path reads on a warm map (with a heap-allocation count) and decoding
// throughput of ~1 MB JSON and YAML documents shaped like site data and front matter.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "data/json.h"
#include "data/template_data.h"
#include "data/yaml.h"

namespace {

// Shared by the whole process: the replaced operator new raises it, and a benchmark takes the
// difference of two reads to count the allocations between them.
std::atomic<int64_t> g_allocations{0};

}  // namespace

// Counting replacements of the global allocation functions: they allocate with malloc and free
// with free, which GCC, seeing new and free meet after inlining, takes for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  // Relaxed order is enough because no other data is published through the counter. The default
  // array new calls this function, so array allocations count too, while direct malloc calls do
  // not.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be mistaken here for exhausted memory, so an empty
  // request asks for one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace quolm::data {
namespace {

// Appends whole page entries until the target is reached, so the result overshoots by up to one
// entry and is never cut in the middle of a mapping.
std::string FrontMatterYAML(size_t target_bytes) {
  std::string doc;
  for (int i = 0; doc.size() < target_bytes; ++i) {
    doc += "page" + std::to_string(i) + ":\n";
    doc += "  title: \"A page about things number " + std::to_string(i) + "\"\n";
    doc += "  date: 2024-01-02T10:00:00Z\n";
    doc += "  draft: false\n";
    doc += "  weight: " + std::to_string(i * 3) + "\n";
    // The remainder is pasted after "0." as digits: page 5 gets 0.5, page 12 gets 0.12 and page 97
    // starts again at 0.0.
    doc += "  ratio: 0." + std::to_string(i % 97) + "\n";
    doc += "  tags: [news, 'release notes', c++]\n";
    doc += "  authors:\n    - name: Ada\n      url: https://example.org/ada\n";
    doc += "  summary: |\n    First line of a longer summary.\n    Second line.\n";
    doc += "  params: {layout: post, toc: true, comments: ~}\n";
  }
  return doc;
}

// Carries the same page fields as FrontMatterYAML, so the JSON and YAML decoders face similar
// data; keep the two in step when changing either.
std::string SiteJSON(size_t target_bytes) {
  std::string doc = "{";
  for (int i = 0; doc.size() < target_bytes; ++i) {
    // JSON allows no trailing comma, so the separator goes before each page but the first.
    if (i > 0) doc += ',';
    doc += "\"page" + std::to_string(i) + "\":{\"title\":\"A page about things number " +
           std::to_string(i) + "\",\"date\":\"2024-01-02T10:00:00Z\",\"draft\":false,\"weight\":" +
           std::to_string(i * 3) + ",\"ratio\":0." + std::to_string(i % 97) +
           ",\"tags\":[\"news\",\"release notes\",\"c++\"],\"authors\":[{\"name\":\"Ada\","
           "\"url\":\"https://example.org/ada\"}],\"summary\":\"First line.\\nSecond "
           "line.\\n\",\"params\":{\"layout\":\"post\",\"toc\":true,\"comments\":null}}";
  }
  return doc + "}";
}

void BM_GetThreeSegments(benchmark::State& state) {
  // An entry takes a few hundred bytes, so 64 KB holds well over 43 pages and the page42 read
  // below exists. Building the map here keeps its allocations out of the count.
  auto site = UnmarshalYAML(FrontMatterYAML(64 << 10));
  TemplateData data = TemplateData::New();
  data.Put("site", Value(*site));
  int64_t allocations = 0;
  for (auto _ : state) {
    // The counter is read right around the lookup, which leaves out whatever is allocated between
    // iterations.
    int64_t before = g_allocations.load(std::memory_order_relaxed);
    Value title = data.Get("site.page42.title");
    benchmark::DoNotOptimize(title);
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
  }
  // kAvgIterations divides the total by the iteration count when the result is reported.
  state.counters["allocs/op"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  // The total is tested rather than the average, so a single allocation in any iteration marks the
  // run as failed.
  if (allocations != 0) state.SkipWithError("Get allocated on the heap");
}
BENCHMARK(BM_GetThreeSegments);

void BM_DecodeYAML(benchmark::State& state) {
  std::string doc = FrontMatterYAML(1 << 20);
  for (auto _ : state) {
    auto data = UnmarshalYAML(doc);
    if (!data.ok()) state.SkipWithError(data.error().message().c_str());
    benchmark::DoNotOptimize(data);
  }
  // Uses the real document size, which is slightly above the 1 MB asked for.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_DecodeYAML)->Unit(benchmark::kMillisecond);

void BM_DecodeJSON(benchmark::State& state) {
  std::string doc = SiteJSON(1 << 20);
  for (auto _ : state) {
    auto data = UnmarshalJSON(doc);
    if (!data.ok()) state.SkipWithError(data.error().message().c_str());
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_DecodeJSON)->Unit(benchmark::kMillisecond);

// The floor of a decoder built on nlohmann-json's SAX parser: the parser alone, its events
// ignored. Kept to show why the program has a reader of its own.
class IgnoreEvents : public nlohmann::json_sax<nlohmann::json> {
 public:
  // A SAX handler returns true to let the parser go on; false from any of these would end the
  // parse early and make the measured floor too low.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // Returning false makes sax_parse report failure, which the benchmark below turns into an
    // error.
    return false;
  }
};

void BM_NlohmannSaxEmptyHandlers(benchmark::State& state) {
  std::string doc = SiteJSON(1 << 20);
  for (auto _ : state) {
    IgnoreEvents events;
    if (!nlohmann::json::sax_parse(doc, &events)) state.SkipWithError("parse failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_NlohmannSaxEmptyHandlers)->Unit(benchmark::kMillisecond);

void BM_EncodeJSON(benchmark::State& state) {
  // Decoded once before the loop, so only encoding and the building of the Value passed to it are
  // timed.
  auto data = UnmarshalJSON(SiteJSON(1 << 20));
  size_t bytes = 0;
  for (auto _ : state) {
    auto json = EncodeJSON(Value(*data));
    // Throughput is measured on the JSON written, not on the input. The sum already spans all
    // iterations, so it is not multiplied by their count below.
    bytes += json->size();
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_EncodeJSON)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quolm::data

BENCHMARK_MAIN();
