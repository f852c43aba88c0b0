// Markdown conversions kept on disk between runs, in packs of entries below a directory of the
// website, so that a second build of an unchanged or slightly changed site skips the work.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "markdown/conversion_cache.h"

namespace quolm::markdown {

// The directory below the builds directory that holds the cache; never a build's own.
inline constexpr std::string_view kCacheDirName = ".cache";
// Packs kept at most after a prune; past this, the packs used longest ago go (what this run
// used out of them is carried into its own pack first).
inline constexpr size_t kMaxPacks = 16;

struct DiskCacheOptions {
  // The version of the converter's owner (the website library's): entries written by another
  // version are never read.
  std::string program;
  // The store is pruned back below this size, or below three times the bytes this run used
  // when that is more, so that a large site's own entries are never pruned by its next build.
  int64_t max_bytes = int64_t{1} << 30;
};

// The store is `<dir>/.cache/conversions/`, a set of packs named `<16 hex digits>.pack`. A run
// appends what it stores to one pack of its own, written under a temporary name and renamed
// into place whole by Publish, so concurrent and interrupted runs never see each other's
// partial packs and a run costs one file however many documents it converts.
//
// A pack is its entries, then an index, then a trailer:
//   entry:   "QMCC", entry format version (u32), payload length (u64), SHA-256 of the key,
//            SHA-256 of the payload, the payload;
//   index:   per entry, the SHA-256 of its key, its offset and its length (u64 each), sorted
//            by key digest;
//   trailer: "QMCP", pack format version (u32), index offset (u64), entry count (u64),
//            SHA-256 of the index.
// All numbers are little-endian. A pack whose trailer or index does not verify is ignored, and
// so is one whose index claims more slots than its entries could fill or that has holes (its
// index is then not read at all); an entry that does not verify is a miss (a later pack may hold a
// good one). Below `dir` no symbolic link is followed. Nothing is created until the first store;
// what a run finds is read from the pack when it is asked for, and only the indexes stay in memory.
class DiskConversionCache : public ConversionCache {
 public:
  DiskConversionCache(std::string dir, DiskCacheOptions options);
  // Publishes what was stored and not yet published.
  ~DiskConversionCache() override;
  DiskConversionCache(const DiskConversionCache&) = delete;
  DiskConversionCache& operator=(const DiskConversionCache&) = delete;

  std::shared_ptr<const Conversion> Find(const std::string& key) override;
  void Store(const std::string& key, std::shared_ptr<const Conversion> entry) override;

  // Completes the pack this run has been writing and gives it its name, so that later runs
  // find its entries; a later Store starts another pack. Nothing to do when nothing was stored.
  base::Error Publish();
  // Publishes, and keeps the store within its bound: when its packs hold more than the bound,
  // or there are more than kMaxPacks of them, the packs used longest ago (by modification
  // time, refreshed when a run finds something in them, at most once a day) are removed until
  // at most three quarters of the bound and half of kMaxPacks remain. The entries this run
  // found in them are carried into its own pack first. Temporary files that interrupted runs
  // left behind are removed, and so are entries of the earlier one-file-per-entry layout.
  base::Error Prune();

  // The first failure to write an entry, for a warning; the run itself goes on without it.
  base::Error write_error() const;
  // The directory that holds the packs.
  const std::string& root() const { return root_; }

 private:
  using Digest = std::array<unsigned char, 32>;
  struct Slot {
    Digest key{};
    uint64_t offset = 0;
    uint64_t length = 0;
  };
  struct Pack {
    int fd = -1;
    std::string name;
    int64_t mtime_ns = 0;
    bool touched = false;
    std::vector<Slot> index;     // sorted by key
    std::vector<uint32_t> hits;  // positions in `index` of the entries this run found
  };
  struct Writer {
    int fd = -1;
    int temp_slot = -1;  // of base::RememberTemp
    std::string temp_name;
    uint64_t flushed = 0;  // bytes in the file
    std::string buffer;    // bytes after them
    std::vector<Slot> index;
    std::unordered_map<uint64_t, size_t> latest;  // first key bytes -> last slot stored
  };

  // The descriptor of the packs' directory, opened (and, with `create`, made) on first use
  // without following links below `dir`; -1 when it is not there. Called with mu_ held.
  int RootFd(bool create);
  void LoadPacksLocked();
  std::shared_ptr<const Conversion> ReadEntry(int fd, const Slot& slot, const Digest& key);
  bool AppendLocked(const Slot& key_only, std::string_view header, std::string_view payload);
  bool FlushLocked();
  base::Error PublishLocked();
  void DiscardWriterLocked();
  int64_t Bound() const;
  void NoteWriteErrorLocked(base::Error error);

  std::string dir_;
  std::string root_;
  DiskCacheOptions options_;
  std::string salt_;  // digest input that precedes every key
  mutable std::mutex mu_;
  int root_fd_ = -1;
  bool looked_ = false;  // the directory was looked up (and the packs loaded when there)
  std::vector<std::unique_ptr<Pack>> packs_;  // newest first
  Writer writer_;
  int64_t used_bytes_ = 0;  // entries found or stored in this run
  base::Error write_error_;
};

}  // namespace quolm::markdown
