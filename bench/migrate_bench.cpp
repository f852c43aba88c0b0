// Template migration: a theme of 200 layouts with 20 legacy elements each, migrated in one
// non-interactive pass with the default rules (every file read, parsed, queried and written
// once per rule that finds candidates in it).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "templates/migrate/migration.h"

namespace {

namespace fs = std::filesystem;
using quolm::templates::migrate::Migration;

// 20 legacy elements: four each of qm-not, qm-content, qm-attr, qm-query and qm-template.
std::string LegacyLayout(int n) {
  std::string body;
  for (int i = 0; i < 4; ++i) {
    std::string k = std::to_string(n) + "_" + std::to_string(i);
    body += "<p qm-not=\"page.hidden" + k + "\">hidden</p>\n";
    body += "<h2 qm-content=\"page.title" + k + ", site.title\">Heading " + k + "</h2>\n";
    body += "<a qm-attr=\"title: page.t" + k + "\" title=\"t\" href=\"/\">link</a>\n";
    body += "<a href=\"/search#top\" qm-query=\"href ? q : page.q" + k + "\">search</a>\n";
    body += "<ul><li qm-template=\"item: page.items" + k + "\" qm-apply>${ qm.index }</li></ul>\n";
  }
  return "<!DOCTYPE html>\n<html><head><title>t</title></head><body>\n" + body + "</body></html>\n";
}

void WriteTheme(const std::string& root) {
  fs::remove_all(root);
  fs::create_directories(root + "/layouts");
  std::ofstream(root + "/theme.json") << "{}";
  for (int i = 0; i < 200; ++i) {
    std::ofstream(root + "/layouts/page" + std::to_string(i) + ".html") << LegacyLayout(i);
  }
}

void BM_Migrate200Templates(benchmark::State& state) {
  std::string root =
      (fs::temp_directory_path() / ("migrate-bench-" + std::to_string(getpid()))).string();
  for (auto _ : state) {
    state.PauseTiming();
    WriteTheme(root);
    std::istringstream in;
    std::ostringstream out;
    state.ResumeTiming();
    Migration m;
    m.theme_path = root + "/theme.json";
    m.input = &in;
    m.output = &out;
    auto [status, err] = m.Run();
    if (err || status.counters.migrated != 200 * 20) {
      state.SkipWithError("migration did not migrate every element");
    }
  }
  fs::remove_all(root);
}
BENCHMARK(BM_Migrate200Templates)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
