#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "data/json.h"
#include "data/template_data.h"
#include "data/test_util.h"

namespace quolm::data {
namespace {

// Renders share the site-wide data read-only and write only into their own shallow clones;
// appending to a list they share must copy it, never grow it under another reader.
TEST(ConcurrencyTest, RendersReadSharedDataAndWriteTheirOwnClones) {
  TemplateData site = testing::FromYAML("tags: [a, b]\npage: {title: t, meta: {n: 1}}");
  std::vector<std::thread> threads;
  std::vector<std::string> results(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&site, &results, t] {
      for (int i = 0; i < 200; ++i) {
        TemplateData mine = site.ShallowClone();
        EXPECT_FALSE(mine.Append("tags", int64_t{t}));
        EXPECT_FALSE(mine.Set("local", i));
        EXPECT_EQ(ToText(site.Get("tags")), "[a b]");
        EXPECT_EQ(ToText(mine.Get("page.meta.n")), "1");
        TemplateData deep = site.Clone().Merge(mine);
        results[t] = ToText(deep.Get("tags")) + *EncodeJSON(Value(site));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(results[t], "[a b " + std::to_string(t) +
                              R"(]{"page":{"meta":{"n":1},"title":"t"},"tags":["a","b"]})");
  }
}

}  // namespace
}  // namespace quolm::data
