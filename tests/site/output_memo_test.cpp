// The record of a build's output files: a file counts as unchanged only while it holds the
// recorded bytes and nothing has touched it since.
#include "site/output_memo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/process.h"

namespace quolm::site {
namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(OutputMemo, FileIsUnchangedOnlyWhileUntouchedWithTheSameBytes) {
  testing::TempDir dir;
  const std::string path = dir.Join("index.html");
  const std::string bytes = "<p>page</p>";
  const uint64_t print = OutputMemo::OfBytes(bytes);
  const int64_t size = static_cast<int64_t>(bytes.size());
  OutputMemo memo;

  EXPECT_FALSE(memo.Unchanged(path, print, size));  // never written
  Write(path, bytes);
  memo.Record(path, print, size, OutputKind::kPage);
  EXPECT_TRUE(memo.Unchanged(path, print, size));
  EXPECT_FALSE(memo.Unchanged(path, OutputMemo::OfBytes("<p>other</p>"), 12));

  // Replaced by another program with the very same bytes: a new file, so written again.
  const std::string other = dir.Join("other");
  Write(other, bytes);
  fs::rename(other, path);
  EXPECT_FALSE(memo.Unchanged(path, print, size));

  memo.Record(path, print, size, OutputKind::kPage);
  fs::remove(path);
  EXPECT_FALSE(memo.Unchanged(path, print, size));
}

TEST(OutputMemo, ClaimsAndTotalsFollowTheLastWholeExecution) {
  testing::TempDir dir;
  OutputMemo memo;
  const std::string a = dir.Join("a.html"), b = dir.Join("b.html"), feed = dir.Join("atom.xml");
  Write(a, "aaaa");
  Write(b, "bb");
  Write(feed, "fff");
  memo.Begin();
  memo.Record(a, OutputMemo::OfBytes("aaaa"), 4, OutputKind::kPage);
  memo.Record(b, OutputMemo::OfBytes("bb"), 2, OutputKind::kPage);
  memo.Record(feed, OutputMemo::OfBytes("fff"), 3, OutputKind::kFeed);
  EXPECT_EQ(memo.TotalBytes(OutputKind::kPage), 6);
  EXPECT_EQ(memo.TotalBytes(OutputKind::kFeed), 3);

  // The next execution stands for "a" (unchanged) and the feed only.
  memo.Begin();
  EXPECT_TRUE(memo.Unchanged(a, OutputMemo::OfBytes("aaaa"), 4));
  memo.Claim(feed);
  EXPECT_EQ(memo.Claimed(), (std::set<std::string>{a, feed}));
  memo.KeepClaimed();
  EXPECT_EQ(memo.TotalBytes(OutputKind::kPage), 4);
  EXPECT_EQ(memo.TotalBytes(OutputKind::kFeed), 0);  // claimed without a record
}

}  // namespace
}  // namespace quolm::site
