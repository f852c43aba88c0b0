// Conversions kept on disk: what one run stores the next run finds whole; entries that do not
// verify, or that another program version or other settings wrote, are misses and get
// replaced; concurrent writers of one entry leave one whole entry; pruning keeps the store
// within its bound, dropping the entries used longest ago; and no link leads the store out.
#include "templates/quolmmark/disk_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/path.h"
#include "support/process.h"
#include "templates/quolmmark/quolmmark.h"

namespace quolm::templates::quolmmark {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::shared_ptr<DiskConversionCache> Open(const std::string& dir, std::string program = "v1",
                                          int64_t max_bytes = int64_t{1} << 30) {
  return std::make_shared<DiskConversionCache>(
      dir, DiskCacheOptions{.program = std::move(program), .max_bytes = max_bytes});
}

std::shared_ptr<const Conversion> Sample(
    std::string html = "<p>Hi <a href=\"/tags/x/\">#x</a></p>\n") {
  auto c = std::make_shared<Conversion>();
  c->html = std::move(html);
  c->mentions["hashtag"] = {"x", "y", "x"};
  c->mentions["entity"] = {"example.com"};
  c->word_count = 7;
  return c;
}

void ExpectSame(const std::shared_ptr<const Conversion>& got, const Conversion& want) {
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->html, want.html);
  EXPECT_EQ(got->mentions, want.mentions);
  EXPECT_EQ(got->word_count, want.word_count);
}

// Every file below `root`, links included, as paths relative to it.
std::vector<std::string> Files(const std::string& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_directory()) out.push_back(fs::relative(e.path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The entries (not the usage note) below the cache's root.
std::vector<std::string> Entries(const DiskConversionCache& cache) {
  std::vector<std::string> out;
  for (const std::string& f : Files(cache.root())) {
    if (f.find('/') != std::string::npos) out.push_back(cache.root() + "/" + f);
  }
  return out;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

void SetAge(const std::string& path, std::chrono::seconds age) {
  auto when = fs::file_time_type::clock::now() - age;
  fs::last_write_time(path, when);
}

TEST(DiskConversionCache, ALaterRunFindsWhatAnEarlierOneStored) {
  TempDir dir;
  auto first = Open(dir.path());
  EXPECT_EQ(first->Find("k"), nullptr);
  EXPECT_FALSE(fs::exists(dir.Join(".cache"))) << "a lookup creates nothing";
  first->Store("k", Sample());
  EXPECT_FALSE(first->write_error());
  ExpectSame(Open(dir.path())->Find("k"), *Sample());
  EXPECT_EQ(Open(dir.path())->Find("other"), nullptr);

  std::vector<std::string> entries = Entries(*first);
  ASSERT_EQ(entries.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(entries[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~base::CurrentUmask());
}

TEST(DiskConversionCache, EntriesThatDoNotVerifyAreMissesAndAreReplaced) {
  const std::vector<std::pair<std::string, std::function<std::string(const std::string&)>>>
      damages = {
          {"truncated", [](const std::string& e) { return e.substr(0, e.size() - 1); }},
          {"header only", [](const std::string& e) { return e.substr(0, 80); }},
          {"shorter than a header", [](const std::string& e) { return e.substr(0, 20); }},
          {"empty", [](const std::string&) { return std::string(); }},
          {"garbage", [](const std::string& e) { return std::string(e.size(), '\x5a'); }},
          {"payload byte changed",
           [](const std::string& e) {
             std::string d = e;
             d[d.size() - 3] ^= 1;
             return d;
           }},
          {"other entry format version",
           [](const std::string& e) {
             std::string d = e;
             d[4] = 2;
             return d;
           }},
          {"longer than it says", [](const std::string& e) { return e + "x"; }},
      };
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    TempDir dir;
    auto cache = Open(dir.path());
    cache->Store("k", Sample());
    std::vector<std::string> entries = Entries(*cache);
    ASSERT_EQ(entries.size(), 1u);
    Write(entries[0], damage(Read(entries[0])));
    EXPECT_EQ(Open(dir.path())->Find("k"), nullptr);
    Open(dir.path())->Store("k", Sample("<p>new</p>\n"));
    ExpectSame(Open(dir.path())->Find("k"), *Sample("<p>new</p>\n"));
    EXPECT_EQ(Entries(*cache).size(), 1u);
  }
}

TEST(DiskConversionCache, AnEntryMovedToAnotherKeysPlaceIsAMiss) {
  TempDir dir;
  auto cache = Open(dir.path());
  cache->Store("a", Sample("<p>a</p>\n"));
  std::string a = Read(Entries(*cache)[0]);
  cache->Store("b", Sample("<p>b</p>\n"));
  for (const std::string& entry : Entries(*cache)) Write(entry, a);
  ExpectSame(cache->Find("a"), *Sample("<p>a</p>\n"));
  EXPECT_EQ(cache->Find("b"), nullptr);
}

TEST(DiskConversionCache, AnotherProgramVersionOrOtherSettingsMiss) {
  TempDir dir;
  Open(dir.path(), "v1")->Store("k", Sample());
  EXPECT_EQ(Open(dir.path(), "v2")->Find("k"), nullptr);
  ExpectSame(Open(dir.path(), "v1")->Find("k"), *Sample());

  // Through the conversion itself: other mention settings convert afresh and keep their own
  // entry beside the first.
  auto cache = Open(dir.path(), "v3");
  SetConversionCache(cache);
  auto topics = std::make_shared<QuolmMarkConfig>();
  topics->mentions.href_prefix = "/topics/";
  std::vector<std::string> contents;
  for (int run = 0; run < 2; ++run) {
    for (const auto& config : {std::shared_ptr<const QuolmMarkConfig>(),
                               std::shared_ptr<const QuolmMarkConfig>(topics)}) {
      QuolmMark mark = New(config);
      ASSERT_FALSE(mark.Parse("Text #x.\n"));
      contents.push_back(mark.content);
    }
  }
  SetConversionCache(nullptr);
  EXPECT_EQ(contents[0], "<p>Text <a href=\"/tags/x/\" data-quolm-mention>#x</a>.</p>\n");
  EXPECT_EQ(contents[1], "<p>Text <a href=\"/topics/x/\" data-quolm-mention>#x</a>.</p>\n");
  EXPECT_EQ(contents[2], contents[0]);
  EXPECT_EQ(contents[3], contents[1]);
  EXPECT_EQ(Entries(*cache).size(), 3u);  // v1's entry and the two conversions
}

TEST(DiskConversionCache, ConcurrentWritersOfOneKeyLeaveOneWholeEntry) {
  TempDir dir;
  auto cache = Open(dir.path());
  const Conversion big = *Sample(std::string(1 << 20, 'h'));
  std::vector<std::thread> threads;
  std::atomic<int> torn{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      auto own = Open(dir.path());  // as another process would
      for (int i = 0; i < 20; ++i) {
        if (t % 2 == 0) {
          own->Store("k", std::make_shared<Conversion>(big));
        } else if (auto found = own->Find("k"); found && found->html != big.html) {
          ++torn;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
  ExpectSame(cache->Find("k"), big);
  EXPECT_EQ(Entries(*cache).size(), 1u) << "no temporary file is left behind";
}

TEST(DiskConversionCache, ARunThatStartsWithoutAStoreKeepsOnlySoManyCodeBlocks) {
  TempDir dir;
  auto cold = Open(dir.path());
  EXPECT_EQ(cold->Find("k"), nullptr);
  cold->Store("k", Sample());
  int64_t kept = 0;
  for (int64_t i = 0; i < 2 * kColdCodeBlocks; ++i) kept += cold->KeepCodeBlock() ? 1 : 0;
  EXPECT_EQ(kept, kColdCodeBlocks);

  auto warm = Open(dir.path());
  ExpectSame(warm->Find("k"), *Sample());
  kept = 0;
  for (int64_t i = 0; i < 2 * kColdCodeBlocks; ++i) kept += warm->KeepCodeBlock() ? 1 : 0;
  EXPECT_EQ(kept, 2 * kColdCodeBlocks);
}

TEST(DiskConversionCache, PruningDropsTheEntriesUsedLongestAgoPastTheBound) {
  TempDir dir;
  auto writer = Open(dir.path());
  // Ten entries of one size, entry i last used 10 - i days ago.
  std::map<std::string, std::string> path_of;  // key -> entry file
  for (int i = 0; i < 10; ++i) {
    std::vector<std::string> before = Entries(*writer);
    writer->Store(std::to_string(i), Sample(std::string(1000, 'x')));
    for (const std::string& entry : Entries(*writer)) {
      if (std::find(before.begin(), before.end(), entry) == before.end()) {
        path_of[std::to_string(i)] = entry;
      }
    }
    SetAge(path_of[std::to_string(i)], std::chrono::hours(24 * (10 - i) + 1));
  }
  ASSERT_EQ(path_of.size(), 10u);
  const int64_t size = static_cast<int64_t>(fs::file_size(path_of["0"]));
  // A temporary file that an interrupted run left long ago, and one being written now.
  const std::string sub = fs::path(path_of["0"]).parent_path().string();
  Write(sub + "/.quolm-tmp-old", "x");
  SetAge(sub + "/.quolm-tmp-old", std::chrono::hours(2));
  Write(sub + "/.quolm-tmp-new", "x");

  // A later run that used entry 0 (the oldest, refreshed by the hit) and has a bound of six
  // entries prunes back to three quarters of it, oldest first.
  auto later = Open(dir.path(), "v1", 6 * size);
  ASSERT_NE(later->Find("0"), nullptr);
  ASSERT_FALSE(later->Prune());
  std::vector<int> kept;
  for (int i = 0; i < 10; ++i) {
    if (fs::exists(path_of[std::to_string(i)])) kept.push_back(i);
  }
  EXPECT_EQ(kept, (std::vector<int>{0, 7, 8, 9}));
  EXPECT_FALSE(fs::exists(sub + "/.quolm-tmp-old"));
  EXPECT_TRUE(fs::exists(sub + "/.quolm-tmp-new"));

  // Within the bound, pruning removes nothing.
  ASSERT_FALSE(Open(dir.path(), "v1", 6 * size)->Prune());
  EXPECT_EQ(Entries(*writer).size(), 5u);  // four entries and the fresh temporary file
}

TEST(DiskConversionCache, NoLinkLeadsTheStoreOutOfItsDirectory) {
  // Each case replaces one directory of the store by a link to a directory outside that holds
  // a copy of what was there; the store neither reads through it nor writes there.
  for (const std::string link : {".cache", ".cache/conversions", "SUBDIR"}) {
    SCOPED_TRACE(link);
    TempDir dir;
    const std::string builds = dir.Join("builds");
    auto cache = Open(builds);
    cache->Store("k", Sample());
    std::string entry = Entries(*cache)[0];
    std::string target =
        link == "SUBDIR" ? fs::path(entry).parent_path().string() : builds + "/" + link;
    std::string outside = dir.Join("outside");
    fs::rename(target, outside);
    fs::create_directory_symlink(outside, target);
    const std::vector<std::string> before = Files(outside);

    auto again = Open(builds);
    EXPECT_EQ(again->Find("k"), nullptr);
    again->Store("k2", Sample());
    again->Store("k", Sample("<p>changed</p>\n"));
    EXPECT_FALSE(again->Prune());
    EXPECT_EQ(Files(outside), before);
    EXPECT_TRUE(fs::is_symlink(target));
  }
}

}  // namespace
}  // namespace quolm::templates::quolmmark
