// Rendering a starter-like page from a theme through the whole directive pipeline, one page's
// data, single-threaded.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "base/path.h"
#include "templates/data/json.h"
#include "templates/directives/directive.h"
#include "templates/document/parse.h"
#include "templates/theme/theme.h"

namespace {

using quolm::templates::theme::Theme;
namespace document = quolm::templates::document;
namespace data = quolm::templates::data;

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

std::string PageData() {
  std::string posts;
  for (int i = 1; i <= 20; ++i) {
    if (i > 1) posts += ",";
    posts += R"({"title":"Post )" + std::to_string(i) + R"(","url":"/blog/post-)" +
             std::to_string(i) + R"(/","date":"2024-01-)" + std::to_string(10 + i % 18) +
             R"(","summary":"A short summary of post number )" + std::to_string(i) +
             R"(.","published":)" + (i % 5 == 0 ? "false" : "true") + "}";
  }
  return R"({"site":{"title":"My Site","author":"Ann"},"page":{"title":"Blog","summary":"All posts","posts":[)" +
         posts + "]}}";
}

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
    data_json = PageData();
  }
  ~Fixture() { std::filesystem::remove_all(root); }
  void Write(const std::string& rel, const std::string& content) {
    std::string path = root + "/" + rel;
    (void)quolm::base::MkdirAll(quolm::base::DirPath(path));
    (void)quolm::base::WriteFileAtomic(path, content);
  }
  std::string root;
  std::shared_ptr<Theme> theme;
  std::string data_json;
};

Fixture& Shared() {
  static Fixture* f = new Fixture();
  return *f;
}

// A whole page: layout, three includes, built-in head, 20 iterated items with a condition
// and apply inside, serialized.
void BM_RenderStarterPage(benchmark::State& state) {
  Fixture& f = Shared();
  auto page = data::UnmarshalJSON(f.data_json);
  std::ostringstream diagnostics;
  for (auto _ : state) {
    auto tree = f.theme->LayoutHTML("default");
    document::Document doc;
    doc.arena = tree->arena;
    doc.layout = tree->root;
    doc.theme = f.theme;
    doc.tidy_mode = true;
    data::TemplateData d = page->ShallowClone();
    data::TemplateData user;
    auto html = quolm::templates::directives::Process(doc, d, user, &diagnostics);
    if (!html.ok()) {
      state.SkipWithError(html.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(html);
  }
}
BENCHMARK(BM_RenderStarterPage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
