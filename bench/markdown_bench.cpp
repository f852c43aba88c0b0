// Markdown conversion throughput: a blog-post-sized document per call, a 1 MB document
// without code blocks, hostile inputs (to see that they stay linear-ish), highlighting, and the
// same post served by the conversion cache on disk.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "markdown/disk_cache.h"
#include "markdown/highlight.h"
#include "markdown/quolmmark.h"

namespace {

using quolm::markdown::New;
using quolm::markdown::QuolmMark;

// Highlighting runs in the script engine, whose module is built in the build directory.
const bool kBackendPathSet = [] {
  setenv("QUOLM_V8_ENGINE", QUOLM_BUILD_DIR "/quolm_v8_engine.so", 0);
  return true;
}();

const char kPost[] = R"(---
title: Notes from the road
tags: [travel, food]
---
# Notes from the road

We spent **three weeks** travelling along the coast, with stops in small towns and one
big city. This post collects the [places we liked](https://example.com/places), a few
#travel tips and thanks to @friends.example.org for the recommendations.

<!-- more -->

## Where we stayed

- A guest house near the harbour, with *excellent* breakfast
- A tiny flat above a bakery: the smell of bread at 5 am
- Two nights in a tent, which was [less fun](/posts/camping/) than expected

## What we ate

1. Grilled fish with lemon and herbs
2. Fresh bread, every single day
3. Ice cream in flavours we had never heard of

> Travel is the only thing you buy that makes you richer.

## A small script

We kept track of the kilometres with a little program:

```python
def total(legs):
    distance = 0
    for leg in legs:
        distance += leg.km
    return distance
```

That's all for now. More photos soon, see www.example.com/photos for the album.
)";

std::string MegabyteDocument() {
  std::string section =
      "## Section heading\n\nA paragraph with *emphasis*, **strong text**, a [link](/x) and "
      "`inline code`, some #hashtag and plain words to make it longer than one line of "
      "text.\nA second line of the same paragraph.\n\n- item one\n- item two with "
      "[another link](https://example.com)\n- item three\n\n> A quote.\n\n";
  std::string doc;
  while (doc.size() < (1 << 20)) doc += section;
  return doc;
}

void Convert(benchmark::State& state, const std::string& source) {
  for (auto _ : state) {
    QuolmMark mark = New();
    benchmark::DoNotOptimize(mark.Parse(source));
    benchmark::DoNotOptimize(mark.content.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}

void BM_BlogPost(benchmark::State& state) { Convert(state, kPost); }
BENCHMARK(BM_BlogPost)->Unit(benchmark::kMicrosecond);

void BM_OneMegabyte(benchmark::State& state) {
  static const std::string doc = MegabyteDocument();
  Convert(state, doc);
}
BENCHMARK(BM_OneMegabyte)->Unit(benchmark::kMillisecond);

std::string Repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Hostile inputs at two sizes: the time per byte should stay about the same.
void BM_Pathological(benchmark::State& state) {
  static const std::string kPieces[] = {"[", "*", "_a ", "> ", "<a-b '\n", "#a", "[a](", ":x"};
  const std::string source = Repeat(kPieces[state.range(0)], static_cast<size_t>(state.range(1)));
  Convert(state, source);
}
BENCHMARK(BM_Pathological)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {10000, 40000}})
    ->Unit(benchmark::kMillisecond);

// One 20-line block in a language of the core (0) and in one from a grammar file (1); the
// first iteration also loads highlight.js into the pooled runtime.
void BM_Highlight20Lines(benchmark::State& state) {
  const char* language = state.range(0) == 0 ? "cpp" : "haskell";
  const char* line = state.range(0) == 0
                         ? "for (int i = 0; i < n; ++i) { total += values[i]; }  // sum\n"
                         : "total xs = foldr (\\x acc -> x + acc) 0 xs -- sum\n";
  std::string code;
  for (int i = 0; i < 20; ++i) code += line;
  if (!quolm::markdown::HighlightCode(language, code)) {
    state.SkipWithError("no highlighter: the script engine module is missing");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(quolm::markdown::HighlightCode(language, code));
  }
}
BENCHMARK(BM_Highlight20Lines)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The blog post through the disk store: Arg(0) converts and stores it with a new code block
// each time (a cold build's cost per page, one more block to highlight than BM_BlogPost),
// Arg(1) finds it (a warm build's).
void BM_BlogPostDiskCache(benchmark::State& state) {
  namespace qm = quolm::markdown;
  char dir_template[] = "/tmp/quolm-bench-cache-XXXXXX";
  std::string dir = mkdtemp(dir_template);
  auto cache =
      std::make_shared<qm::DiskConversionCache>(dir, qm::DiskCacheOptions{.program = "bench"});
  qm::SetConversionCache(cache);
  const bool warm = state.range(0) == 1;
  if (warm) {
    QuolmMark mark = New();
    (void)mark.Parse(kPost);
  }
  int64_t n = 0;
  for (auto _ : state) {
    std::string source = kPost;
    if (!warm) source += "\n```python\nrun = " + std::to_string(n++) + "\n```\n";
    QuolmMark mark = New();
    benchmark::DoNotOptimize(mark.Parse(source));
    benchmark::DoNotOptimize(mark.content.data());
  }
  qm::SetConversionCache(nullptr);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_BlogPostDiskCache)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
