#include <gtest/gtest.h>

#include <thread>

#include "templates/directives/theme_render.h"

namespace quolm::templates::directives {
namespace {

using testing::ThemeRender;

// Pages of a build render in parallel from one theme and share the site-wide maps: every
// render must see the same result as a lone one, and nothing shared may be written.
TEST(ThemeRenderConcurrency, PagesRenderInParallelFromOneTheme) {
  ThemeRender t;
  t.Write("fragments/header.html", R"h(<nav qm-apply>${ site.name }</nav>)h");
  t.Write("blocks/x-card.html", R"h(<div class="card">${ block.title }</div>)h");
  t.Write("layouts/default.html",
          R"h(<html><head><meta name="layout:kind" content="post"></head><body>)h"
          R"h(<header qm-include="fragments/header"></header>)h"
          R"h(<p qm-each="i in ${ site.items }" qm-apply>${ i } ${ layout.kind }</p>)h"
          R"h(<x-card qm-block title="T"></x-card></body></html>)h");
  const std::string data = R"({"site":{"name":"S","items":["a","b","c"]},"layout":{"x":"y"}})";
  auto shared = data::UnmarshalJSON(data);
  ASSERT_TRUE(shared.ok());
  auto first = t.RenderShared("default", *shared);
  ASSERT_TRUE(first.ok()) << first.error().message();
  const std::string want = *first;

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 20; ++j) {
        auto out = t.RenderShared("default", *shared);
        if (!out.ok() || *out != want) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  // The layout data went into each render's own map, never into the shared one.
  EXPECT_EQ(data::ToText(shared->Get("layout")), "map[x:y]");
}

}  // namespace
}  // namespace quolm::templates::directives
