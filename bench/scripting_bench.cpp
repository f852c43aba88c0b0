// Script engine: a cached plugin call, a first compile, runtime creation and call throughput
// from one, two and four threads.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <vector>

#include "scripting/backend_loader.h"
#include "scripting/plugin.h"
#include "scripting/variable_plugin.h"

namespace quolm::scripting {
namespace {

using data::TemplateData;
using data::Value;

PluginCallable Compile(const std::string& source) {
  base::Result<PluginCallable> callable = Plugin{"add", "add.js", source}.Compile({});
  if (!callable.ok()) std::abort();
  return *callable;
}

// A call as a data plugin makes it: no deadline (only the engine's runaway bound).
void BM_CachedCall(benchmark::State& state) {
  static PluginCallable add = Compile("export default (a, b) => a + b");
  std::vector<Value> args{Value(1), Value(2)};
  for (auto _ : state) {
    base::Result<Value> result = add(Context::Background(), TemplateData(), args);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachedCall)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

// A call as a variable expression makes it: a fresh 250 ms deadline per call.
void BM_CachedVariableFunctionCall(benchmark::State& state) {
  static PluginCallable add = Compile("export default (a, b) => a + b");
  std::vector<Value> args{Value(1), Value(2)};
  for (auto _ : state) {
    base::Result<Value> result =
        add(Context::WithTimeout(kPluginCallTimeout), TemplateData(), args);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CachedVariableFunctionCall)->Threads(1)->Threads(2)->Threads(4)->UseRealTime();

// Transform, wrapper and V8 compilation of a program the cache has not seen.
void BM_FirstCompile(benchmark::State& state) {
  static std::atomic<int> serial{0};
  for (auto _ : state) {
    std::string source = "export default (a, b) => a + b + " + std::to_string(serial++);
    benchmark::DoNotOptimize(Compile(source));
  }
}
BENCHMARK(BM_FirstCompile);

// An isolate with its context, console and frozen intrinsics: the cost a fresh instance per
// evaluation would add to every call.
void BM_NewRuntime(benchmark::State& state) {
  Backend* backend = *LoadBackend();
  for (auto _ : state) {
    std::string error;
    std::unique_ptr<Runtime> runtime =
        backend->NewRuntime({size_t{512} << 20, size_t{256} << 20}, &error);
    benchmark::DoNotOptimize(runtime);
  }
}
BENCHMARK(BM_NewRuntime)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quolm::scripting

int main(int argc, char** argv) {
  // The backend module is built next to the program, one directory above the benchmarks.
  std::string binary = QUOLM_BINARY;
  setenv("QUOLM_V8_ENGINE",
         (binary.substr(0, binary.rfind('/') + 1) + "quolm_v8_engine.so").c_str(), 0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
