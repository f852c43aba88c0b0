// Publishing a build directory to an S3 server through the S3 engine, as `quolmctl deploy`
// does after its build: a first deployment that uploads every file, then a second one with
// ETag skipping that only sends HEAD requests. bench/s3_compare.sh starts the server, makes
// the build and runs this beside rclone; on its own it reads:
//   S3_BENCH_ROOT      the build directory to publish
//   S3_BENCH_ENDPOINT  the endpoint with the bucket as its path (http://127.0.0.1:PORT/bucket)
//   S3_BENCH_REGION    the signing region
//   S3_BENCH_ID, S3_BENCH_SECRET  the keys (taken from the environment, as deploy does)
//   S3_BENCH_WORKERS   parallel uploads (10)
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>

#include "data/yaml.h"
#include "deployment/engine.h"
#include "deployment/provider.h"

namespace {

using namespace quolm::deployment;

std::string Env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v != nullptr ? v : fallback;
}

void Publish(benchmark::State& state, bool etag) {
  static std::once_flag once;
  std::call_once(once, [] { RegisterEngines(); });
  std::string yaml = "kind: s3\nendpoint: " + Env("S3_BENCH_ENDPOINT") +
                     "\nconfig: {region: " + Env("S3_BENCH_REGION", "us-east-1") +
                     ", workers: " + Env("S3_BENCH_WORKERS", "10") +
                     (etag ? ", conditional_mode: etag" : "") +
                     "}\nsecrets: [{name: access_key_id, key: S3_BENCH_ID}, "
                     "{name: secret_access_key, key: S3_BENCH_SECRET}]\n";
  auto value = quolm::data::DecodeYAML(yaml);
  auto provider = Provider::FromValue(*value);
  Session session{nullptr, {std::make_shared<EnvSecretProvider>("env")}};
  for (auto _ : state) {
    std::ostringstream log;
    quolm::base::Error err = provider->DeployNamed(Context(), "bench", Env("S3_BENCH_ROOT"),
                                                   &session, "replacement", &log);
    if (err) {
      state.SkipWithError(err.message().c_str());
      return;
    }
  }
}

void BM_S3FirstDeploy(benchmark::State& state) { Publish(state, false); }
void BM_S3ETagSkippingDeploy(benchmark::State& state) { Publish(state, true); }

// One iteration each, in this order: the second finds every object already there.
BENCHMARK(BM_S3FirstDeploy)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_S3ETagSkippingDeploy)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
