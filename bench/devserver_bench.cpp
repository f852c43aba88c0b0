// Development server hot paths: the 512-byte content-sniffing decision per kind of content, the
// reload script added to each served HTML page, and the scan that follows every saved file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/sniff.h"
#include "devserver/live_reload.h"
#include "devserver/watcher.h"

namespace quolm::devserver {
namespace {

using namespace std::literals;

// 512-byte headers of each kind, from the earliest signature checked to the last decision.
std::string Header(int kind) {
  std::string filler(512, 'a');
  switch (kind) {
    case 0:
      return "<!DOCTYPE html><html><head><title>x</title>" + filler.substr(43);
    case 1:
      return ("\x89PNG\r\n\x1A\n"s + filler).substr(0, 512);
    case 2:
      return ("\xFF\xD8\xFF\xE0"s + filler).substr(0, 512);
    case 3:
      return ("\x00\x00\x00\x18"
              "ftypmp42\x00\x00\x00\x00isommp41"s +
              filler)
          .substr(0, 512);
    case 4:
      return ("wOF2\x00\x01\x00\x00"s + filler).substr(0, 512);
    case 5:
      return ("PK\x03\x04\x14\x00"s + filler).substr(0, 512);
    case 6: {
      std::string text;
      while (text.size() < 512) text += "Plain text with no signature at all. ";
      return text.substr(0, 512);
    }
    default:
      return (filler.substr(0, 300) + "\x01"s + filler).substr(0, 512);
  }
}

const char* kKindNames[] = {"html", "png", "jpeg", "mp4", "woff2", "zip", "text", "binary"};

void BM_Sniff(benchmark::State& state) {
  std::string header = Header(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string_view type = base::SniffContentType(header);
    benchmark::DoNotOptimize(type);
  }
  state.SetLabel(kKindNames[state.range(0)]);
}
BENCHMARK(BM_Sniff)->DenseRange(0, 7);

void BM_InjectReloadScript(benchmark::State& state) {
  std::string page = "<!DOCTYPE html><html><head><title>x</title></head><body>" +
                     std::string(4000, 'p') + "</body></html>\n";
  for (auto _ : state) {
    std::string out = InjectReloadScript(page, 42);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_InjectReloadScript);

// A scan that finds nothing changed, over a website of N pages in a directory each (the layout
// of the generated bench sites), a layout and a settings file.
void BM_ScanUnchangedSite(benchmark::State& state) {
  namespace fs = std::filesystem;
  std::string root = (fs::temp_directory_path() / "quolm-scan-bench-XXXXXX").string();
  if (::mkdtemp(root.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  std::ofstream(root + "/site.yaml") << "title: x\n";
  fs::create_directories(root + "/layouts");
  std::ofstream(root + "/layouts/default.html") << "<html></html>\n";
  for (int64_t i = 0; i < state.range(0); ++i) {
    std::string dir = root + "/content/posts/post-" + std::to_string(i);
    fs::create_directories(dir);
    std::ofstream(dir + "/index.md") << "---\ntitle: x\n---\nText.\n";
  }
  Watcher watcher(root, "builds");
  std::ostringstream out;
  (void)watcher.Scan(out);
  for (auto _ : state) {
    auto changes = watcher.Scan(out);
    benchmark::DoNotOptimize(changes);
  }
  fs::remove_all(root);
}
BENCHMARK(BM_ScanUnchangedSite)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quolm::devserver

BENCHMARK_MAIN();
