// Finished Markdown conversions kept for reuse: a long-running process (the development server)
// converts an unchanged document once, however often it rebuilds.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "templates/data/value.h"
#include "templates/markdown/mention.h"

namespace quolm::templates::quolmmark {

// Everything one conversion produces. Stored values are never changed; readers copy them.
struct CachedConversion {
  data::TemplateData front_matter;
  std::string content;
  std::string summary;
  std::string more;
  markdown::Mentions mentions;
  int64_t word_count = 0;
};

// Where conversions are kept. The key holds the source text and every setting that shapes the
// output, so an entry can be reused wherever the key matches; a store may drop entries at will.
class ConversionCache {
 public:
  virtual ~ConversionCache() = default;
  virtual std::shared_ptr<const CachedConversion> Find(const std::string& key) = 0;
  virtual void Store(const std::string& key, std::shared_ptr<const CachedConversion> entry) = 0;
};

// The key of a conversion: a format tag, the mention settings and the source, each
// length-prefixed so that no two different inputs give the same key.
std::string ConversionKey(const markdown::MentionConfig& mentions, std::string_view source);

// Conversions in memory, up to a byte budget; past it the entries used longest ago go first.
// Safe for concurrent use.
class MemoryConversionCache : public ConversionCache {
 public:
  explicit MemoryConversionCache(size_t max_bytes = size_t{256} << 20) : max_bytes_(max_bytes) {}
  std::shared_ptr<const CachedConversion> Find(const std::string& key) override;
  void Store(const std::string& key, std::shared_ptr<const CachedConversion> entry) override;
  size_t size() const;

 private:
  struct Slot {
    std::shared_ptr<const CachedConversion> entry;
    size_t bytes = 0;
    std::list<std::string>::iterator age;
  };
  mutable std::mutex mu_;
  size_t max_bytes_;
  size_t bytes_ = 0;
  std::list<std::string> ages_;  // most recently used first
  std::unordered_map<std::string, Slot> slots_;
};

// The cache every conversion of this process consults; none (null) unless installed. The
// development server installs one for its whole run; one-shot commands convert afresh.
void SetConversionCache(std::shared_ptr<ConversionCache> cache);
std::shared_ptr<ConversionCache> CurrentConversionCache();

}  // namespace quolm::templates::quolmmark
