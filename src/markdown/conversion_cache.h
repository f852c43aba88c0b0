// Finished Markdown conversions kept for reuse: a long-running process (the development server)
// converts an unchanged document once, however often it rebuilds, and a store on disk lets a
// second build of a website skip the documents that did not change.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "markdown/converter.h"
#include "markdown/mention.h"

namespace quolm::markdown {

// Where conversions of document bodies are kept (front matter is decoded afresh every time).
// The key holds the body and every setting that shapes the output, so an entry can be reused
// wherever the key matches; a store may drop entries at will. Stored values are never changed;
// readers copy them. Implementations are safe for concurrent use.
class ConversionCache {
 public:
  virtual ~ConversionCache() = default;
  virtual std::shared_ptr<const Conversion> Find(const std::string& key) = 0;
  virtual void Store(const std::string& key, std::shared_ptr<const Conversion> entry) = 0;
};

// Bumped whenever the conversion itself changes what it writes for the same input, so that a
// store kept outside the process never hands back the output of an older converter.
inline constexpr std::string_view kConversionFormat = "quolmmark-2";

// The key of a body's conversion: the format tag, the mention settings and the body, each
// length-prefixed so that no two different inputs give the same key.
std::string ConversionKey(const markdown::MentionConfig& mentions, std::string_view body);

// The key of one highlighted code block: its own format tag, the language and the code. Its
// entry holds the block's outcome in `html` (the converter's own encoding).
std::string CodeBlockKey(std::string_view language, std::string_view code);

// Conversions in memory, up to a byte budget; past it the entries used longest ago go first.
class MemoryConversionCache : public ConversionCache {
 public:
  explicit MemoryConversionCache(size_t max_bytes = size_t{256} << 20) : max_bytes_(max_bytes) {}
  std::shared_ptr<const Conversion> Find(const std::string& key) override;
  void Store(const std::string& key, std::shared_ptr<const Conversion> entry) override;
  size_t size() const;

 private:
  struct Slot {
    std::shared_ptr<const Conversion> entry;
    size_t bytes = 0;
    std::list<std::string>::iterator age;
  };
  mutable std::mutex mu_;
  size_t max_bytes_;
  size_t bytes_ = 0;
  std::list<std::string> ages_;  // most recently used first
  std::unordered_map<std::string, Slot> slots_;
};

// A fast store in front of a larger one: finds in the front first, and copies what the back
// store finds into the front; stores go to both.
class TieredConversionCache : public ConversionCache {
 public:
  TieredConversionCache(std::shared_ptr<ConversionCache> front,
                        std::shared_ptr<ConversionCache> back)
      : front_(std::move(front)), back_(std::move(back)) {}
  std::shared_ptr<const Conversion> Find(const std::string& key) override;
  void Store(const std::string& key, std::shared_ptr<const Conversion> entry) override;

 private:
  std::shared_ptr<ConversionCache> front_;
  std::shared_ptr<ConversionCache> back_;
};

// The cache every conversion of this process consults; none (null) unless installed. The
// build command installs one on disk, the development server one in memory over it.
void SetConversionCache(std::shared_ptr<ConversionCache> cache);
std::shared_ptr<ConversionCache> CurrentConversionCache();

}  // namespace quolm::markdown
