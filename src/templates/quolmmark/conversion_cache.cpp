/*
 * Builds the keys of finished conversions and holds conversions in memory within a byte budget.
 * Each slot points at its key's node in ages_, so Find can move a used key to the front and Store
 * can drop keys from the back. mu_ guards both containers and the byte count, and a separate mutex
 * guards the process-wide pointer.
 */
#include "templates/quolmmark/conversion_cache.h"

#include <atomic>

namespace quolm::templates::quolmmark {

namespace {

// Bumped whenever the conversion itself changes what it writes, so that a store kept outside
// the process never hands back the output of an older converter.
constexpr std::string_view kFormat = "quolmmark-1";

// The fields "ab" and "c" give "2:ab1:c", while "a" and "bc" give "1:a2:bc".
void AppendField(std::string& key, std::string_view field) {
  key += std::to_string(field.size());
  key += ':';
  key += field;
}

size_t EntryBytes(const std::string& key, const CachedConversion& c) {
  // Front matter is counted by the fixed overhead only: it is small beside the HTML.
  return key.size() + c.content.size() + c.summary.size() + c.more.size() + 512;
}

// Allocated once and not deleted, so it stays usable while other statics are destroyed at exit.
std::shared_ptr<ConversionCache>& Installed() {
  static auto* cache = new std::shared_ptr<ConversionCache>();
  return *cache;
}

std::mutex& InstalledMutex() {
  static auto* mu = new std::mutex();
  return *mu;
}

}  // namespace

std::string ConversionKey(const markdown::MentionConfig& mentions, std::string_view source) {
  std::string key;
  key.reserve(source.size() + 64);
  AppendField(key, kFormat);
  AppendField(key, mentions.TagPrefix());
  AppendField(key, mentions.TagSuffix());
  AppendField(key, source);
  return key;
}

std::shared_ptr<const CachedConversion> MemoryConversionCache::Find(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = slots_.find(key);
  if (it == slots_.end()) return nullptr;
  // splice relinks the node without copying the key, and the iterator held in the slot stays
  // valid.
  ages_.splice(ages_.begin(), ages_, it->second.age);
  return it->second.entry;
}

void MemoryConversionCache::Store(const std::string& key,
                                  std::shared_ptr<const CachedConversion> entry) {
  if (!entry) return;
  size_t bytes = EntryBytes(key, *entry);
  // An entry over the whole budget is turned away before the loop below could empty the cache for
  // it.
  if (bytes > max_bytes_) return;
  std::lock_guard lock(mu_);
  // The old entry goes first, so its bytes are not counted against its replacement.
  if (auto it = slots_.find(key); it != slots_.end()) {
    bytes_ -= it->second.bytes;
    ages_.erase(it->second.age);
    slots_.erase(it);
  }
  while (bytes_ + bytes > max_bytes_ && !ages_.empty()) {
    auto oldest = slots_.find(ages_.back());
    bytes_ -= oldest->second.bytes;
    slots_.erase(oldest);
    ages_.pop_back();
  }
  ages_.push_front(key);
  slots_.emplace(key, Slot{std::move(entry), bytes, ages_.begin()});
  bytes_ += bytes;
}

size_t MemoryConversionCache::size() const {
  std::lock_guard lock(mu_);
  return slots_.size();
}

void SetConversionCache(std::shared_ptr<ConversionCache> cache) {
  std::lock_guard lock(InstalledMutex());
  Installed() = std::move(cache);
}

std::shared_ptr<ConversionCache> CurrentConversionCache() {
  std::lock_guard lock(InstalledMutex());
  return Installed();
}

}  // namespace quolm::templates::quolmmark
