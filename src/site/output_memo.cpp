/*
 * Remembers what was written to each path so that a rebuild can leave unchanged files alone. An
 * execution starts with Begin, asks Unchanged before writing, and reports the outcome through
 * Record, Claim or Forget; KeepClaimed then drops records nobody claimed. Records survive Begin,
 * claims do not. One mutex guards both, and the file system is examined without holding it.
 */
#include "site/output_memo.h"

#include <sys/stat.h>

#include <functional>

namespace quolm::site {

namespace {

struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  int64_t size = 0;
  int64_t mtime_ns = 0;
};

std::optional<Identity> Examine(const std::string& path, bool follow_links = false) {
  struct stat st {};
  // For outputs a symbolic link is not followed and so is no regular file: an output replaced by a
  // link counts as changed. Sources to copy are followed to their target.
  int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Identity{st.st_dev, st.st_ino, static_cast<int64_t>(st.st_size),
                  static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

void OutputMemo::Begin() {
  std::lock_guard lock(mu_);
  claimed_.clear();
}

bool OutputMemo::Unchanged(const std::string& path, uint64_t fingerprint, int64_t size) {
  {
    std::lock_guard lock(mu_);
    auto it = files_.find(path);
    // Differing content is settled here without touching the file system.
    if (it == files_.end() || it->second.fingerprint != fingerprint || it->second.size != size) {
      return false;
    }
  }
  // Examined outside the lock: pages are written from many tasks at once.
  auto now = Examine(path);
  std::lock_guard lock(mu_);
  // Looked up again because another task may have erased the record while the lock was released.
  auto it = files_.find(path);
  if (!now || it == files_.end()) return false;
  const Entry& e = it->second;
  if (now->dev != e.dev || now->ino != e.ino || now->size != e.size ||
      now->mtime_ns != e.mtime_ns) {
    return false;
  }
  claimed_.insert(path);
  return true;
}

void OutputMemo::Record(const std::string& path, uint64_t fingerprint, int64_t size,
                        OutputKind kind) {
  auto now = Examine(path);
  std::lock_guard lock(mu_);
  claimed_.insert(path);
  if (!now) {
    // The file vanished after writing: it stays claimed, but no record is left that could later
    // match.
    files_.erase(path);
    return;
  }
  files_[path] = Entry{fingerprint, size, kind, now->dev, now->ino, now->mtime_ns};
}

void OutputMemo::Claim(const std::string& path) {
  std::lock_guard lock(mu_);
  // Without a record Unchanged returns false for this path, and its bytes are missing from SizeOf
  // and TotalBytes.
  files_.erase(path);
  claimed_.insert(path);
}

void OutputMemo::Forget(const std::string& path) {
  std::lock_guard lock(mu_);
  files_.erase(path);
}

std::set<std::string> OutputMemo::Claimed() const {
  std::lock_guard lock(mu_);
  return claimed_;
}

void OutputMemo::KeepClaimed() {
  std::lock_guard lock(mu_);
  std::erase_if(files_, [&](const auto& entry) { return !claimed_.contains(entry.first); });
}

int64_t OutputMemo::SizeOf(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = files_.find(path);
  return it == files_.end() ? 0 : it->second.size;
}

int64_t OutputMemo::TotalBytes(OutputKind kind) const {
  std::lock_guard lock(mu_);
  int64_t total = 0;
  for (const auto& [path, e] : files_) {
    if (e.kind == kind) total += e.size;
  }
  return total;
}

uint64_t OutputMemo::OfBytes(std::string_view bytes) {
  // std::hash promises equal results only within one run of the program, so these fingerprints
  // must not be stored for a later run.
  return std::hash<std::string_view>{}(bytes);
}

std::optional<OutputMemo::Source> OutputMemo::OfSource(const std::string& path) {
  auto id = Examine(path, /*follow_links=*/true);
  if (!id) return std::nullopt;
  uint64_t h = 0;
  for (uint64_t part : {static_cast<uint64_t>(id->dev), static_cast<uint64_t>(id->ino),
                        static_cast<uint64_t>(id->size), static_cast<uint64_t>(id->mtime_ns)}) {
    // Mixing in the shifted running hash makes the order of the parts count, so device 1 with
    // inode 2 is not simply the same sum as device 2 with inode 1.
    h ^= std::hash<uint64_t>{}(part) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return Source{h, id->size};
}

}  // namespace quolm::site
