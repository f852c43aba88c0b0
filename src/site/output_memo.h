// What a build wrote into its directory, kept between executions of one build: a rebuild
// leaves a file whose bytes did not change alone, and knows every file it stands for.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quolm::site {

// Where a written byte is counted in the build's totals.
enum class OutputKind { kPage, kFeed, kAsset, kOther };

class OutputMemo {
 public:
  // Starts an execution: no file is claimed by it yet.
  void Begin();

  // Whether `path` still holds what the memo recorded for the same content: `fingerprint`
  // stands for the bytes (or, for a copy, the source file). The file must be unchanged
  // since: same inode, size and modification time. A hit claims the file for this execution.
  bool Unchanged(const std::string& path, uint64_t fingerprint, int64_t size);
  // Records a file just written with `fingerprint`, of `size` bytes, and claims it.
  void Record(const std::string& path, uint64_t fingerprint, int64_t size, OutputKind kind);
  // Claims a file written without a fingerprint (it is written in full every time).
  void Claim(const std::string& path);
  // Forgets a file whose writing failed, so that it is written in full next time.
  void Forget(const std::string& path);

  // The files this execution wrote or found unchanged (absolute paths).
  std::set<std::string> Claimed() const;
  // Drops the records of files this execution did not claim (a whole build has just ended:
  // those files are no longer part of it).
  void KeepClaimed();
  // The recorded size of `path`, 0 without a record.
  int64_t SizeOf(const std::string& path) const;
  // Bytes of every recorded file of `kind`.
  int64_t TotalBytes(OutputKind kind) const;

  // A fingerprint of bytes.
  static uint64_t OfBytes(std::string_view bytes);
  // A source file to copy, by its identity (device, inode, size, modification time), which
  // changes whenever the file is replaced or written; nullopt when it is no regular file.
  struct Source {
    uint64_t fingerprint = 0;
    int64_t size = 0;
  };
  static std::optional<Source> OfSource(const std::string& path);

 private:
  struct Entry {
    uint64_t fingerprint = 0;
    int64_t size = 0;
    OutputKind kind = OutputKind::kOther;
    dev_t dev = 0;
    ino_t ino = 0;
    int64_t mtime_ns = 0;
  };
  mutable std::mutex mu_;
  std::map<std::string, Entry> files_;
  std::set<std::string> claimed_;
};

}  // namespace quolm::site
