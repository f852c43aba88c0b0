/*
 * Builds cache keys and keeps finished conversions in memory, in a two-level store and behind a
 * process-wide pointer. In the memory cache, the slots, the age list and the byte total describe
 * the same entries and must change together under its mutex.
 */
#include "markdown/conversion_cache.h"

namespace quolm::markdown {

namespace {

// The lengths keep field borders: "ab", "c" gives "2:ab1:c", but "a", "bc" gives "1:a2:bc".
void AppendField(std::string& key, std::string_view field) {
  key += std::to_string(field.size());
  key += ':';
  key += field;
}

size_t EntryBytes(const std::string& key, const Conversion& c) {
  // Mentions are counted by the fixed overhead only: they are small beside the HTML.
  return key.size() + c.html.size() + 512;
}

std::shared_ptr<ConversionCache>& Installed() {
  // Never deleted, so it stays usable while other statics are destroyed at exit.
  static auto* cache = new std::shared_ptr<ConversionCache>();
  return *cache;
}

std::mutex& InstalledMutex() {
  static auto* mu = new std::mutex();
  return *mu;
}

}  // namespace

std::string ConversionKey(const markdown::MentionConfig& mentions, std::string_view body) {
  std::string key;
  key.reserve(body.size() + 64);
  AppendField(key, kConversionFormat);
  AppendField(key, mentions.TagPrefix());
  AppendField(key, mentions.TagSuffix());
  AppendField(key, body);
  return key;
}

std::string CodeBlockKey(std::string_view language, std::string_view code) {
  std::string key;
  key.reserve(language.size() + code.size() + 64);
  AppendField(key, kConversionFormat);
  AppendField(key, "code block");
  AppendField(key, language);
  AppendField(key, code);
  return key;
}

std::shared_ptr<const Conversion> MemoryConversionCache::Find(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = slots_.find(key);
  if (it == slots_.end()) return nullptr;
  // A find also reorders, hence the exclusive lock. Splicing keeps the slot's list iterator valid.
  ages_.splice(ages_.begin(), ages_, it->second.age);
  return it->second.entry;
}

void MemoryConversionCache::Store(const std::string& key, std::shared_ptr<const Conversion> entry) {
  if (!entry) return;
  size_t bytes = EntryBytes(key, *entry);
  // An entry over the whole budget would otherwise evict everything and still not fit.
  if (bytes > max_bytes_) return;
  std::lock_guard lock(mu_);
  // The old entry leaves first, so its bytes are not counted twice.
  if (auto it = slots_.find(key); it != slots_.end()) {
    bytes_ -= it->second.bytes;
    ages_.erase(it->second.age);
    slots_.erase(it);
  }
  // With a budget of 3000 and 2600 held, storing 1000 evicts a 900-byte oldest entry and ends at
  // 2700.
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

std::shared_ptr<const Conversion> TieredConversionCache::Find(const std::string& key) {
  if (auto found = front_->Find(key)) return found;
  auto found = back_->Find(key);
  if (found) front_->Store(key, found);
  return found;
}

void TieredConversionCache::Store(const std::string& key, std::shared_ptr<const Conversion> entry) {
  front_->Store(key, entry);
  // The move must come last, since the front store needs the entry too.
  back_->Store(key, std::move(entry));
}

void SetConversionCache(std::shared_ptr<ConversionCache> cache) {
  std::lock_guard lock(InstalledMutex());
  Installed() = std::move(cache);
}

// Returns a shared copy, so a cache replaced meanwhile lives on until its users finish.
std::shared_ptr<ConversionCache> CurrentConversionCache() {
  std::lock_guard lock(InstalledMutex());
  return Installed();
}

}  // namespace quolm::markdown
