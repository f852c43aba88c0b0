// Markdown conversions kept on disk between runs, one file per conversion below a directory of
// the website, so that a second build of an unchanged or slightly changed site skips the work.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "templates/quolmmark/conversion_cache.h"

namespace quolm::templates::quolmmark {

// The directory below the builds directory that holds the cache; never a build's own.
inline constexpr std::string_view kCacheDirName = ".cache";
// Code blocks kept by a run that starts without a store: about 80 ms of writes, less than
// what starting the highlighter for one edited document costs.
inline constexpr int64_t kColdCodeBlocks = 1000;

struct DiskCacheOptions {
  // The program's version: entries written by another version are never read.
  std::string program;
  // The store is pruned back below this size, or below three times the bytes this run used
  // when that is more, so that a large site's own entries are never pruned by its next build.
  int64_t max_bytes = int64_t{1} << 30;
};

// Entries live in `<dir>/.cache/conversions/<first two hex digits>/<SHA-256 of the key, hex>`.
// An entry is a header (magic, entry format version, payload length, digest of the key,
// SHA-256 of the payload) and the payload; a file that does not verify is a miss, and the
// next store of that key replaces it. Writes go to a temporary file renamed into place in the
// same directory, so concurrent and interrupted runs leave whole entries or none. Below `dir`
// no symbolic link is followed. Nothing is created until the first store, and no entry is
// held in memory beyond the call that reads or writes it.
class DiskConversionCache : public ConversionCache {
 public:
  DiskConversionCache(std::string dir, DiskCacheOptions options);
  ~DiskConversionCache() override;
  DiskConversionCache(const DiskConversionCache&) = delete;
  DiskConversionCache& operator=(const DiskConversionCache&) = delete;

  std::shared_ptr<const Conversion> Find(const std::string& key) override;
  void Store(const std::string& key, std::shared_ptr<const Conversion> entry) override;
  // Always, unless the store was missing when this run first looked: then for the first
  // kColdCodeBlocks blocks only. A small site keeps all its blocks, so that its first edit
  // already needs no highlighter; a large one does not double the files of its first build.
  bool KeepCodeBlock() override;

  // Keeps the store within its bound: when it may have outgrown it, the entries used longest
  // ago (by modification time, refreshed on a hit at most once a day) are removed until it
  // holds at most three quarters of the bound, and temporary files that interrupted runs left
  // behind are removed. Cheap when the store cannot have outgrown the bound: the size found
  // by the last pass, plus what was stored since, is kept in a file beside the entries.
  base::Error Prune();

  // The first failure to write an entry, for a warning; the run itself goes on without it.
  base::Error write_error() const;
  // The directory that holds the entries.
  const std::string& root() const { return root_; }

 private:
  // The descriptor of the entries' directory, opened (and, with `create`, made) on first use
  // without following links below `dir`; -1 when it is not there.
  int RootFd(bool create);
  int64_t Bound() const;
  void NoteWriteError(base::Error error);

  std::string dir_;
  std::string root_;
  DiskCacheOptions options_;
  std::string salt_;  // digest input that precedes every key
  mutable std::mutex mu_;
  std::atomic<int> root_fd_{-1};
  std::atomic<bool> absent_{false};  // the directory was missing when first looked up
  std::atomic<int64_t> cold_code_blocks_{0};
  std::atomic<int64_t> used_bytes_{0};    // entries found or stored in this run
  std::atomic<int64_t> stored_bytes_{0};  // entries stored since the last prune
  base::Error write_error_;
};

}  // namespace quolm::templates::quolmmark
