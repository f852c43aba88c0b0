/*
 * Checks that texts put into a TextStore come back unchanged, first directly and then through a
 * Page that moves its texts out of memory. The store hands out a Span for each record, and that
 * span is the only way the first test finds the record again. A page goes through Parse, Withhold
 * and Restore in that order, with reads in between that must still see the full texts.
 */
#include "site/text_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "data/value.h"
#include "site/feed.h"
#include "site/page.h"
#include "support/process.h"

namespace quolm::site {
namespace {

using data::TemplateData;
using data::Value;
using quolm::testing::TempDir;

TEST(TextStoreTest, RecordsComeBackAsPutFromConcurrentWriters) {
  TempDir dir;
  auto store = TextStore::Open(dir.path());
  ASSERT_TRUE(store.ok()) << store.error().message();
  constexpr int kThreads = 4, kEach = 200;
  // Sized before the threads start, so each writer appends only to its own inner vector and no
  // lock is needed here.
  std::vector<std::vector<TextStore::Span>> spans(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Lengths run from 0 to 199 and the letter differs per thread, so a record mixed up with
        // another would show. The empty second text checks that empty strings keep their place.
        auto span = (*store)->Put({std::string(static_cast<size_t>(i), 'a' + t), "", "x"});
        ASSERT_TRUE(span.ok());
        spans[t].push_back(*span);
      }
    });
  }
  // Reading starts only after all writers are done; the test covers concurrent Put calls, not Put
  // beside Get.
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      auto texts = (*store)->Get(spans[t][i]);
      ASSERT_TRUE(texts.ok());
      EXPECT_EQ(*texts,
                (std::vector<std::string>{std::string(static_cast<size_t>(i), 'a' + t), "", "x"}));
    }
  }
  // The file has no name: the directory stays empty.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_FALSE(TextStore::Open(dir.Join("missing")).ok());
}

TEST(TextStoreTest, AWithheldPageGivesItsTextsBackToItsRenderFeedsAndRestore) {
  TempDir dir;
  auto store = TextStore::Open(dir.path());
  ASSERT_TRUE(store.ok());
  Page page;
  page.template_data = TemplateData::New();
  page.template_data.Put("title", Value("T"));
  page.template_data.Put("content", Value("<p>C</p>"));
  page.template_data.Put("more", Value("<p>M</p>"));
  page.template_data.Put("summary", Value(7));  // not text: stays where it is
  page.Parse(page.template_data);
  ASSERT_FALSE(page.Withhold(*store));

  EXPECT_EQ(page.template_data.impl()->entries.count("content"), 0u);
  EXPECT_EQ(page.template_data.impl()->entries.count("more"), 0u);
  EXPECT_EQ(page.template_data.impl()->entries.count("summary"), 1u);
  EXPECT_TRUE(page.content.empty());
  {
    // Notes reads of withheld keys made while it is in scope. The Find result is ignored, as only
    // the attempt matters.
    data::WithheldReads reads;
    (void)page.template_data.Find("content");
    EXPECT_TRUE(reads.any());
  }
  auto full = page.FullTemplateData();
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->Find("content")->AsString(), "<p>C</p>");
  EXPECT_EQ(full->Find("more")->AsString(), "<p>M</p>");
  EXPECT_EQ(full->Find("summary")->AsInt(), 7);
  auto texts = page.ReadTexts();
  ASSERT_TRUE(texts.ok());
  EXPECT_EQ(texts->content.str(), "<p>C</p>");
  // The number 7 was never withheld, yet as a page text it reads as "7".
  EXPECT_EQ(texts->summary.str(), "7");

  ASSERT_FALSE(page.Restore());
  EXPECT_EQ(page.template_data.Find("content")->AsString(), "<p>C</p>");
  EXPECT_EQ(page.content.str(), "<p>C</p>");
  EXPECT_EQ(page.template_data.impl()->withheld, nullptr);
  // After Restore nothing is withheld, so walking all entries must not be noted as such a read.
  data::WithheldReads reads;
  (void)page.template_data.entries();
  EXPECT_FALSE(reads.any());
}

}  // namespace
}  // namespace quolm::site
