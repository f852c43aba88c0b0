// Conversions kept on disk: what one run stores and publishes the next run finds whole; packs
// and entries that do not verify, or that another program version or other settings wrote, are
// misses; concurrent runs leave whole packs; pruning keeps the store within its bound, dropping
// the packs used longest ago but carrying forward what the run used; and no link leads the
// store out.
#include "markdown/disk_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "markdown/quolmmark.h"
#include "support/process.h"

namespace quolm::markdown {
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

// The packs of the store, as paths.
std::vector<std::string> Packs(const DiskConversionCache& cache) {
  std::vector<std::string> out;
  for (const std::string& f : Files(cache.root())) {
    if (f.ends_with(".pack")) out.push_back(cache.root() + "/" + f);
  }
  return out;
}

uint64_t U64At(const std::string& bytes, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

void PutU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A pack taken apart: its entries' bytes and, per index slot, the key digest and entry number.
struct PackParts {
  std::vector<std::string> entries;
  std::vector<std::pair<std::string, size_t>> slots;
};

PackParts Parse(const std::string& pack) {
  PackParts parts;
  const size_t trailer = pack.size() - 56;
  const uint64_t index_at = U64At(pack, trailer + 8);
  const uint64_t count = U64At(pack, trailer + 16);
  for (uint64_t i = 0; i < count; ++i) {
    const size_t at = index_at + i * 48;
    parts.entries.push_back(pack.substr(U64At(pack, at + 32), U64At(pack, at + 40)));
    parts.slots.emplace_back(pack.substr(at, 32), i);
  }
  return parts;
}

std::string Sha256(const std::string& data) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), 32);
}

// A well-formed pack of these parts (slots sorted by key, as a pack's index must be).
std::string Assemble(PackParts parts) {
  std::string out;
  std::vector<std::pair<uint64_t, uint64_t>> where;
  for (const std::string& entry : parts.entries) {
    where.emplace_back(out.size(), entry.size());
    out += entry;
  }
  std::sort(parts.slots.begin(), parts.slots.end());
  std::string index;
  for (const auto& [key, entry] : parts.slots) {
    index += key;
    PutU64(index, where[entry].first);
    PutU64(index, where[entry].second);
  }
  const uint64_t index_at = out.size();
  out += index;
  out += "QMCP";
  out += std::string("\x01\x00\x00\x00", 4);
  PutU64(out, index_at);
  PutU64(out, parts.slots.size());
  out += Sha256(index);
  return out;
}

TEST(DiskConversionCache, ALaterRunFindsWhatAnEarlierOneStored) {
  TempDir dir;
  auto first = Open(dir.path());
  EXPECT_EQ(first->Find("k"), nullptr);
  EXPECT_FALSE(fs::exists(dir.Join(".cache"))) << "a lookup creates nothing";
  first->Store("k", Sample());
  first->Store("k2", Sample("<p>two</p>\n"));
  ExpectSame(first->Find("k"), *Sample());  // before it is published, to the run itself
  EXPECT_EQ(Open(dir.path())->Find("k"), nullptr) << "another run sees no pack being written";
  ASSERT_FALSE(first->Publish());
  EXPECT_FALSE(first->write_error());
  ExpectSame(Open(dir.path())->Find("k"), *Sample());
  ExpectSame(Open(dir.path())->Find("k2"), *Sample("<p>two</p>\n"));
  ExpectSame(first->Find("k2"), *Sample("<p>two</p>\n"));
  EXPECT_EQ(Open(dir.path())->Find("other"), nullptr);

  // One file for the run, whatever it stored; the next store starts another, and a run that
  // ends without publishing publishes as it goes.
  std::vector<std::string> packs = Packs(*first);
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(Files(first->root()).size(), 1u) << "no temporary file is left behind";
  struct stat st {};
  ASSERT_EQ(::stat(packs[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~base::CurrentUmask());
  first->Store("k3", Sample("<p>three</p>\n"));
  first.reset();
  EXPECT_EQ(Files(Open(dir.path())->root()).size(), 2u);
  ExpectSame(Open(dir.path())->Find("k3"), *Sample("<p>three</p>\n"));
}

TEST(DiskConversionCache, PacksAndEntriesThatDoNotVerifyAreMisses) {
  using Damage = std::function<std::string(const std::string&)>;
  const auto in_entry = [](size_t at, char flip) -> Damage {
    return [at, flip](const std::string& pack) {
      PackParts parts = Parse(pack);
      parts.entries[0][at] ^= flip;
      return Assemble(parts);
    };
  };
  const std::vector<std::pair<std::string, Damage>> damages = {
      {"truncated", [](const std::string& p) { return p.substr(0, p.size() - 1); }},
      {"longer than it says", [](const std::string& p) { return p + "x"; }},
      {"empty", [](const std::string&) { return std::string(); }},
      {"garbage", [](const std::string& p) { return std::string(p.size(), '\x5a'); }},
      {"index byte changed",
       [](const std::string& p) {
         std::string d = p;
         d[d.size() - 56 - 10] ^= 1;
         return d;
       }},
      {"other pack format version",
       [](const std::string& p) {
         std::string d = p;
         d[d.size() - 52] = 2;
         return d;
       }},
      {"offset past the entries",
       [](const std::string& p) {
         std::string d = p;
         const size_t slot = U64At(p, p.size() - 48);
         d[slot + 32 + 3] = 1;  // offset + 2^24, index checksum made anew
         const std::string index = d.substr(slot, d.size() - 56 - slot);
         return d.substr(0, d.size() - 32) + Sha256(index);
       }},
      {"payload byte changed", in_entry(100, 1)},
      {"other entry format version", in_entry(4, 3)},
      {"other key digest in the entry", in_entry(20, 1)},
  };
  for (const auto& [name, damage] : damages) {
    SCOPED_TRACE(name);
    TempDir dir;
    auto cache = Open(dir.path());
    cache->Store("k", Sample());
    ASSERT_FALSE(cache->Publish());
    ASSERT_EQ(Packs(*cache).size(), 1u);
    const std::string pack = Packs(*cache)[0];
    Write(pack, damage(Read(pack)));
    EXPECT_EQ(Open(dir.path())->Find("k"), nullptr);
    // A later run converts afresh, and its pack serves the runs after it.
    auto later = Open(dir.path());
    later->Store("k", Sample("<p>new</p>\n"));
    ASSERT_FALSE(later->Prune());
    ExpectSame(Open(dir.path())->Find("k"), *Sample("<p>new</p>\n"));
  }
}

TEST(DiskConversionCache, AnEntryMovedToAnotherKeysPlaceIsAMiss) {
  TempDir dir;
  auto cache = Open(dir.path());
  cache->Store("a", Sample("<p>a</p>\n"));
  cache->Store("b", Sample("<p>b</p>\n"));
  ASSERT_FALSE(cache->Publish());
  const std::string pack = Packs(*cache)[0];
  // A well-formed pack whose every slot leads to the first entry.
  PackParts parts = Parse(Read(pack));
  ASSERT_EQ(parts.slots.size(), 2u);
  for (auto& slot : parts.slots) slot.second = 0;
  Write(pack, Assemble(parts));
  auto later = Open(dir.path());
  int found = 0;
  for (const std::string key : {"a", "b"}) found += later->Find(key) != nullptr ? 1 : 0;
  EXPECT_EQ(found, 1);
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
  ASSERT_FALSE(cache->Publish());
  EXPECT_EQ(contents[0], "<p>Text <a href=\"/tags/x/\" data-quolm-mention>#x</a>.</p>\n");
  EXPECT_EQ(contents[1], "<p>Text <a href=\"/topics/x/\" data-quolm-mention>#x</a>.</p>\n");
  EXPECT_EQ(contents[2], contents[0]);
  EXPECT_EQ(contents[3], contents[1]);
  size_t entries = 0;
  for (const std::string& pack : Packs(*cache)) entries += Parse(Read(pack)).slots.size();
  EXPECT_EQ(entries, 3u);  // v1's entry and the two conversions
}

TEST(DiskConversionCache, ConcurrentRunsOfOneKeyLeaveWholeEntries) {
  TempDir dir;
  auto cache = Open(dir.path());
  const Conversion big = *Sample(std::string(3 << 20, 'h'));
  std::vector<std::thread> threads;
  std::atomic<int> torn{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        auto own = Open(dir.path());  // as another process would
        if (t % 2 == 0) {
          own->Store("k", std::make_shared<Conversion>(big));
          own->Store("k" + std::to_string(t), Sample());
          EXPECT_FALSE(own->Prune());
        } else if (auto found = own->Find("k"); found && found->html != big.html) {
          ++torn;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
  ExpectSame(Open(dir.path())->Find("k"), big);
  for (const std::string& file : Files(cache->root())) {
    EXPECT_TRUE(file.ends_with(".pack")) << file << ": no temporary file is left behind";
  }
  EXPECT_LE(Packs(*cache).size(), kMaxPacks);
}

TEST(DiskConversionCache, PruningDropsThePacksUsedLongestAgoPastTheBound) {
  TempDir dir;
  // Ten runs of one entry each, run i last used 10 - i days ago.
  std::map<std::string, std::string> pack_of;  // key -> pack
  std::vector<std::string> before;
  for (int i = 0; i < 10; ++i) {
    auto run = Open(dir.path());
    run->Store(std::to_string(i), Sample(std::string(1000, 'x')));
    ASSERT_FALSE(run->Publish());
    for (const std::string& pack : Packs(*run)) {
      if (std::find(before.begin(), before.end(), pack) == before.end()) {
        pack_of[std::to_string(i)] = pack;
      }
    }
    before = Packs(*run);
    SetAge(pack_of[std::to_string(i)], std::chrono::hours(24 * (10 - i) + 1));
  }
  ASSERT_EQ(pack_of.size(), 10u);
  const int64_t size = static_cast<int64_t>(fs::file_size(pack_of["0"]));
  const std::string root = fs::path(pack_of["0"]).parent_path().string();
  // A temporary file that an interrupted run left long ago, and one being written now.
  Write(root + "/.quolm-tmp-old", "x");
  SetAge(root + "/.quolm-tmp-old", std::chrono::hours(2));
  Write(root + "/.quolm-tmp-new", "x");
  // Entries of the earlier layout, one file each below a directory named by two hex digits.
  fs::create_directories(root + "/ab");
  Write(root + "/ab/" + std::string(64, 'a'), "old entry");
  Write(root + "/usage", "9\n");

  // A later run that used entry 0 (the oldest, refreshed by the hit) and has a bound of six
  // packs prunes back to three quarters of it, oldest first.
  auto later = Open(dir.path(), "v1", 6 * size);
  ASSERT_NE(later->Find("0"), nullptr);
  ASSERT_FALSE(later->Prune());
  std::vector<int> kept;
  for (int i = 0; i < 10; ++i) {
    if (fs::exists(pack_of[std::to_string(i)])) kept.push_back(i);
  }
  EXPECT_EQ(kept, (std::vector<int>{0, 7, 8, 9}));
  EXPECT_FALSE(fs::exists(root + "/.quolm-tmp-old"));
  EXPECT_TRUE(fs::exists(root + "/.quolm-tmp-new"));
  EXPECT_FALSE(fs::exists(root + "/ab"));
  EXPECT_FALSE(fs::exists(root + "/usage"));

  // Within the bound, pruning removes nothing.
  ASSERT_FALSE(Open(dir.path(), "v1", 6 * size)->Prune());
  EXPECT_EQ(Files(root).size(), 5u);  // four packs and the fresh temporary file
}

TEST(DiskConversionCache, WhatARunUsedOutOfAPackThatGoesIsCarriedIntoItsOwn) {
  TempDir dir;
  // More runs than packs are kept, all of today (run i i minutes younger than run 0): the
  // oldest go though their entries are in use.
  std::vector<std::string> before;
  for (size_t i = 0; i < kMaxPacks + 4; ++i) {
    auto run = Open(dir.path());
    run->Store(std::to_string(i), Sample("<p>" + std::to_string(i) + "</p>\n"));
    ASSERT_FALSE(run->Publish());
    for (const std::string& pack : Packs(*run)) {
      if (std::find(before.begin(), before.end(), pack) == before.end()) {
        SetAge(pack, std::chrono::minutes(60 - static_cast<int>(i)));
      }
    }
    before = Packs(*run);
  }
  auto later = Open(dir.path());
  ASSERT_NE(later->Find("0"), nullptr);
  ASSERT_NE(later->Find("1"), nullptr);
  ASSERT_FALSE(later->Prune());
  EXPECT_LE(Packs(*later).size(), kMaxPacks / 2 + 1);
  auto next = Open(dir.path());
  ExpectSame(next->Find("0"), *Sample("<p>0</p>\n"));
  ExpectSame(next->Find("1"), *Sample("<p>1</p>\n"));
  EXPECT_EQ(next->Find("2"), nullptr) << "an entry no run used goes with its pack";
  ExpectSame(next->Find(std::to_string(kMaxPacks + 3)),
             *Sample("<p>" + std::to_string(kMaxPacks + 3) + "</p>\n"));
}

TEST(DiskConversionCache, NoLinkLeadsTheStoreOutOfItsDirectory) {
  // Each case replaces a directory or a pack of the store by a link to a copy outside; the
  // store neither reads through it nor writes there.
  for (const std::string link : {".cache", ".cache/conversions", "PACK"}) {
    SCOPED_TRACE(link);
    TempDir dir;
    const std::string builds = dir.Join("builds");
    auto cache = Open(builds);
    cache->Store("k", Sample());
    ASSERT_FALSE(cache->Publish());
    std::string target = link == "PACK" ? Packs(*cache)[0] : builds + "/" + link;
    std::string outside = dir.Join("outside");
    fs::rename(target, outside);
    if (link == "PACK") {
      fs::create_symlink(outside, target);
    } else {
      fs::create_directory_symlink(outside, target);
    }
    const auto snapshot = [&] {
      if (!fs::is_directory(outside)) return std::vector<std::string>{Read(outside)};
      return Files(outside);
    };
    const std::vector<std::string> before = snapshot();

    auto again = Open(builds);
    EXPECT_EQ(again->Find("k"), nullptr);
    again->Store("k2", Sample());
    again->Store("k", Sample("<p>changed</p>\n"));
    EXPECT_FALSE(again->Prune());
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(fs::is_symlink(target));
  }
}

// A pack of `count` index slots of zeros after room for `entries_bytes` of entries, written as
// a sparse file: it takes no space, whatever it claims.
void WriteSparsePack(const std::string& path, uint64_t entries_bytes, uint64_t count) {
  std::string trailer = "QMCP";
  trailer += std::string("\x01\x00\x00\x00", 4);
  PutU64(trailer, entries_bytes);
  PutU64(trailer, count);
  trailer += std::string(32, '\0');
  const uint64_t size = entries_bytes + count * 48 + trailer.size();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, trailer.data(), trailer.size(), static_cast<off_t>(size - trailer.size())),
            static_cast<ssize_t>(trailer.size()));
  ::close(fd);
}

// Forged packs whose index claims 16 million slots, where the file holds nothing of it, are
// refused from their trailer: a run that read such an index first spent seconds and 1.5 GB per
// pack. Memory is measured as the peak resident size of a child process that opens the store.
TEST(DiskConversionCache, ForgedPacksClaimingHugeIndexesAreRefusedWithoutReadingThem) {
  constexpr uint64_t kSlots = uint64_t{1} << 24;
  const std::pair<const char*, uint64_t> forgeries[] = {
      {"more slots than the entries could fill", 80},
      {"a sparse file", kSlots * 80},
  };
  for (const auto& [name, entries_bytes] : forgeries) {
    SCOPED_TRACE(name);
    TempDir dir;
    auto cache = Open(dir.path());
    cache->Store("k", Sample());
    ASSERT_FALSE(cache->Publish());
    WriteSparsePack(cache->root() + "/00000000000000ff.pack", entries_bytes, kSlots);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The good pack beside the forged one still serves.
      auto found = Open(dir.path())->Find("k");
      _exit(found != nullptr && found->html == Sample()->html ? 0 : 1);
    }
    int status = 0;
    struct rusage usage {};
    ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(usage.ru_maxrss, 384 * 1024) << "KiB at peak";
  }
}

}  // namespace
}  // namespace quolm::markdown
