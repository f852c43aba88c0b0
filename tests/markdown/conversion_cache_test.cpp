// Reusing finished conversions: a conversion served from the cache equals a fresh one, keys
// tell bodies and settings apart while front matter is read afresh, readers cannot change what
// is stored, and the byte budget drops the entries used longest ago.
#include "markdown/conversion_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data/json.h"
#include "markdown/quolmmark.h"

namespace quolm::markdown {
namespace {

// Installs a cache for one test and removes it again.
class WithCache {
 public:
  // The cache is installed for the whole program and not handed to a converter, so every Parse
  // during this object's life can use it.
  explicit WithCache(std::shared_ptr<MemoryConversionCache> cache) : cache_(std::move(cache)) {
    SetConversionCache(cache_);
  }
  // This clears the cache and does not bring back an earlier one, so after a nested WithCache the
  // outer test would run without any.
  ~WithCache() { SetConversionCache(nullptr); }
  MemoryConversionCache& operator*() { return *cache_; }

 private:
  std::shared_ptr<MemoryConversionCache> cache_;
};

// Encoding everything as JSON lets two conversions be compared as one string, front matter and
// content together. A failed encoding is reported and gives an empty string, so the result is
// never dereferenced without a value.
std::string Json(const data::TemplateData& data) {
  auto encoded = data::EncodeJSON(data::Value(data), {});
  EXPECT_TRUE(encoded.ok());
  return encoded.ok() ? *encoded : "";
}

// Each call parses with a new QuolmMark, so only an installed cache can carry anything from one
// call to the next. A null config is accepted.
std::string Converted(std::string_view source, std::shared_ptr<const QuolmMarkConfig> config) {
  QuolmMark mark = New(std::move(config));
  base::Error error = mark.Parse(source);
  EXPECT_FALSE(error) << error.message();
  return Json(mark.TemplateData());
}

TEST(ConversionCache, ServesConversionsEqualToFreshOnes) {
  // Each document with the number of entries it leaves: its body, and each code block.
  const std::pair<std::string, size_t> documents[] = {
      {"---\ntitle: Hello\ntags: [a]\nnested: {x: [1, 2]}\n---\n# Body\n\nText #b and @ada.\n", 1},
      {"Intro.\n<!-- more -->\nThe rest, with ```code```.\n", 1},
      {"```cpp\nint main() { return 0; }\n```\n\n```no-such-language\nx < y\n```\n", 3},
      {"---\nbad: [\n---\nInvalid front matter stays as text.\n", 1},
      {"", 1},
  };
  auto mentions = std::make_shared<QuolmMarkConfig>();
  mentions->mentions.href_prefix = "/topics/";
  for (const auto& config : {std::shared_ptr<const QuolmMarkConfig>(),
                             std::shared_ptr<const QuolmMarkConfig>(mentions)}) {
    for (const auto& [source, entries] : documents) {
      // This must run before the cache below is installed, or there would be no uncached result to
      // compare with.
      std::string fresh = Converted(source, config);
      WithCache cache(std::make_shared<MemoryConversionCache>());
      EXPECT_EQ(Converted(source, config), fresh) << source;  // stored
      EXPECT_EQ(Converted(source, config), fresh) << source;  // served
      // Counted after both calls, so it also shows that the second added nothing. The third
      // document gives 3: its body and two code blocks, the unknown language included. The inline
      // code in the second adds none.
      EXPECT_EQ((*cache).size(), entries);
    }
  }
}

TEST(ConversionCache, AnEditedDocumentTakesItsUnchangedCodeBlocksFromTheCache) {
  WithCache cache(std::make_shared<MemoryConversionCache>());
  const std::string code = "```cpp\nint main() { return 0; }\n```\n";
  auto content = [](const std::string& source) {
    QuolmMark mark = New();
    EXPECT_FALSE(mark.Parse(source));
    return mark.content;
  };
  // Stores the body and the block, and shows that the word looked for later is not in the normal
  // output.
  EXPECT_EQ(content("Before.\n\n" + code).find("KEPT"), std::string::npos);
  // Replace the stored block by markup of its own: the edited document must show it.
  auto block = std::make_shared<Conversion>();
  // The first character is not part of the markup: "hKEPT" comes out below as KEPT inside a code
  // element with the class hljs.
  block->html = "hKEPT";
  (*cache).Store(CodeBlockKey("cpp", "int main() { return 0; }\n"), block);
  // The changed first paragraph gives the body a new key, but language and code, final newline
  // included, are the same, so the block's key still matches.
  EXPECT_EQ(content("After.\n\n" + code),
            "<p>After.</p>\n<pre><code class=\"language-cpp hljs\">KEPT</code></pre>\n");
}

TEST(ConversionCache, KeysTellSettingsAndSourcesApart) {
  markdown::MentionConfig defaults;
  markdown::MentionConfig topics;
  topics.href_prefix = "/topics/";
  markdown::MentionConfig joined;
  joined.href_prefix = "/a";
  joined.href_suffix = "b/";
  markdown::MentionConfig split;
  split.href_prefix = "/ab";
  split.href_suffix = "/";
  EXPECT_NE(ConversionKey(defaults, "#x"), ConversionKey(topics, "#x"));
  // Both pairs join to "/ab/", so a key made by simply appending prefix and suffix would mix up
  // the two settings.
  EXPECT_NE(ConversionKey(joined, "x"), ConversionKey(split, "x"));
  EXPECT_NE(ConversionKey(defaults, "x"), ConversionKey(defaults, "x\n"));
  EXPECT_EQ(ConversionKey(defaults, "x"), ConversionKey(markdown::MentionConfig{}, "x"));

  WithCache cache(std::make_shared<MemoryConversionCache>());
  auto config = std::make_shared<QuolmMarkConfig>();
  config->mentions = topics;
  EXPECT_NE(Converted("#x", nullptr), Converted("#x", config));
  EXPECT_EQ((*cache).size(), 2u);
}

TEST(ConversionCache, DocumentsThatDifferOnlyInFrontMatterShareTheBodysEntry) {
  WithCache cache(std::make_shared<MemoryConversionCache>());
  const std::string body = "Text #b.\n";
  std::string first = Converted("---\ntitle: One\ntags: [z]\n---\n" + body, nullptr);
  std::string second = Converted("---\ntitle: Two\n---\n" + body, nullptr);
  // One entry for both shows that the front matter is not part of the key. The "z" checks below
  // make sure that the first document's tag doesn't reach the second.
  EXPECT_EQ((*cache).size(), 1u);
  EXPECT_TRUE(first.find("\"One\"") != std::string::npos) << first;
  EXPECT_TRUE(first.find("\"z\"") != std::string::npos) << first;
  EXPECT_TRUE(second.find("\"Two\"") != std::string::npos) << second;
  EXPECT_TRUE(second.find("\"z\"") == std::string::npos) << second;
}

TEST(ConversionCache, ReadersChangeOnlyTheirOwnCopy) {
  WithCache cache(std::make_shared<MemoryConversionCache>());
  const std::string source = "---\ntitle: Kept\nnested: {x: 1}\n---\nBody\n";
  std::string first = Converted(source, nullptr);
  QuolmMark mark = New();
  ASSERT_FALSE(mark.Parse(source));
  mark.front_matter.Put("title", data::Value("changed"));
  // A nested value is changed too, because a copy of the outer map alone could still share the
  // inner one with the cache.
  ASSERT_FALSE(mark.front_matter.Set("nested.x", data::Value(2)));
  mark.content = "changed";
  EXPECT_EQ(Converted(source, nullptr), first);
}

TEST(ConversionCache, DropsTheEntriesUsedLongestAgoPastItsBudget) {
  auto entry = [](size_t bytes) {
    auto c = std::make_shared<Conversion>();
    c->html.assign(bytes, 'x');
    return c;
  };
  // Three entries hold 2400 bytes of HTML, less than 3000, and yet "b" has to go: an entry is
  // charged for more than its HTML. Two must still fit, so each may cost at most 1500 on average.
  MemoryConversionCache cache(3000);
  cache.Store("a", entry(800));
  cache.Store("b", entry(800));
  ASSERT_NE(cache.Find("a"), nullptr);  // "b" is now the oldest
  cache.Store("c", entry(800));
  EXPECT_NE(cache.Find("a"), nullptr);
  EXPECT_EQ(cache.Find("b"), nullptr);
  EXPECT_NE(cache.Find("c"), nullptr);
  cache.Store("huge", entry(5000));  // larger than the whole budget: not kept
  EXPECT_EQ(cache.Find("huge"), nullptr);
  // The entry that is too large must be turned away without pushing out "a" and "c" first.
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
}  // namespace quolm::markdown
