// Loading a layout from a theme: parsing the file for every render against the theme's parse
// cache (parse once, deep-clone per render), on a starter-like layout.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "base/path.h"
#include "templates/document/parse.h"
#include "templates/theme/theme.h"

namespace {

using quolm::templates::theme::Theme;
namespace document = quolm::templates::document;

constexpr const char* kLayout = R"h(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="layout:section" content="blog">
<title qm-apply>${ page.title } | ${ site.title }</title>
<link rel="stylesheet" href="/css/site.css">
<div qm-include="fragments/head"></div>
</head>
<body>
<header qm-include="fragments/header"></header>
<main>
<h1 qm-apply>${ page.title }</h1>
<ul class="posts">
<li qm-each="post in ${ page.posts }" qm-if="${ post.published }" class="post">
<a qm-apply href="${ post.url }">${ post.title }</a>
<span qm-apply class="date">${ post.date }</span>
<p qm-apply>${ post.summary }</p>
</li>
</ul>
</main>
<footer qm-include="fragments/footer"></footer>
</body>
</html>
)h";

constexpr const char* kHeader = R"h(<header class="site"><nav>
<a href="/" qm-apply>${ site.title }</a><a href="/blog/">Blog</a><a href="/about/">About</a>
<a href="/tags/">Tags</a><a href="/feed.xml">Feed</a></nav></header>)h";
constexpr const char* kHead =
    R"h(<meta name="description" content="${ page.summary, site.title }" qm-apply>
<meta property="og:title" content="${ page.title }" qm-apply>)h";
constexpr const char* kFooter = R"h(<footer class="site"><p qm-apply>&copy; ${ site.author }</p>
<p>Built with quolmctl</p></footer>)h";

struct Fixture {
  Fixture() {
    char tmpl[] = "/tmp/quolm-theme-bench-XXXXXX";
    root = mkdtemp(tmpl);
    Write("theme.json", "{}");
    Write("layouts/default.html", kLayout);
    Write("fragments/header.html", kHeader);
    Write("fragments/head.html", kHead);
    Write("fragments/footer.html", kFooter);
    quolm::base::Url u;
    u.path = root + "/theme.json";
    theme = std::make_shared<Theme>(u);
  }
  ~Fixture() { std::filesystem::remove_all(root); }
  void Write(const std::string& rel, const std::string& content) {
    std::string path = root + "/" + rel;
    (void)quolm::base::MkdirAll(quolm::base::DirPath(path));
    (void)quolm::base::WriteFileAtomic(path, content);
  }
  std::string root;
  std::shared_ptr<Theme> theme;
};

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

}  // namespace

BENCHMARK_MAIN();
