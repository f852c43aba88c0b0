// Loading a layout from a theme: parsing the file for every render against the theme's parse
// cache (parse once, deep-clone per render), on a starter-like layout; and installing a 50 MB
// theme package (half deflate-friendly text, half incompressible bytes) against Debian's unzip
// on the same archive, in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "document/parse.h"
#include "starter_theme.h"
#include "templates/theme/install.h"
#include "templates/theme/theme.h"

namespace {

namespace document = quolm::document;
namespace fs = std::filesystem;
using quolm::templates::theme::InstallPackage;
using quolm::templates::theme::Theme;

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

constexpr int kFiles = 100;
constexpr size_t kFileSize = 512 * 1024;  // 100 x 512 KiB = 50 MiB

struct Package {
  std::string dir;
  std::string zip;
};

// Made once per process: the theme, packaged with our own writer.
const Package& Made() {
  static const Package p = [] {
    Package p;
    p.dir = (fs::temp_directory_path() / ("package-bench-" + std::to_string(getpid()))).string();
    fs::create_directories(p.dir + "/src/static");
    std::ofstream(p.dir + "/src/theme.json") << R"({"name":"big","version":"1"})";
    std::mt19937_64 rng(42);
    for (int i = 0; i < kFiles; ++i) {
      std::string data(kFileSize, '\0');
      if (i % 2 == 0) {
        for (auto& c : data) c = static_cast<char>(rng());
      } else {
        for (size_t j = 0; j < data.size(); ++j) data[j] = "<p class=\"x\">text</p>\n"[j % 22];
      }
      std::ofstream(p.dir + "/src/static/f" + std::to_string(i) + ".bin", std::ios::binary) << data;
    }
    quolm::base::Url u;
    u.path = p.dir + "/src/theme.json";
    Theme t(u);
    std::ostringstream log;
    if (t.Parse(&log) || t.Archive(p.dir + "/big.zip", &log)) std::abort();
    p.zip = p.dir + "/big.zip";
    return p;
  }();
  static const struct Remove {
    ~Remove() { fs::remove_all(Made().dir); }
  } remove;
  return p;
}

void BM_InstallPackage(benchmark::State& state) {
  const Package& p = Made();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(p.dir + "/themes");
    std::ostringstream out;
    state.ResumeTiming();
    if (InstallPackage(p.zip, p.dir + "/themes", {}, out)) state.SkipWithError("install failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * kFileSize);
}
BENCHMARK(BM_InstallPackage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Unzip(benchmark::State& state) {
  const Package& p = Made();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(p.dir + "/unzipped");
    std::string command = "unzip -qq -o '" + p.zip + "' -d '" + p.dir + "/unzipped'";
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("unzip failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * kFileSize);
}
BENCHMARK(BM_Unzip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
