// The Markdown converter: one configured cmark-gfm parse and render of a document body with
// the program's extensions and tree transforms, yielding HTML, mentions and a word count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "markdown/mention.h"
#include "markdown/word_counter.h"

namespace quolm::markdown {

class ConversionCache;

struct ConverterOptions {
  // Off: plain CommonMark (raw HTML still passes through), for checking conformance.
  bool extensions = true;
};

struct Conversion {
  std::string html;
  markdown::Mentions mentions;
  int64_t word_count = 0;
  // False when a code block stayed plain because the highlighter failed: another run, with a
  // working highlighter, would write it differently, so the conversion must not be kept.
  bool reusable = true;
};

class Converter {
 public:
  explicit Converter(markdown::MentionConfig mentions, ConverterOptions options = {})
      : mentions_(std::move(mentions)), options_(options) {}

  // Converts a Markdown body (front matter already removed). Code blocks that `cache` (when
  // given) holds are taken from it, and new ones are kept there.
  base::Result<Conversion> Convert(std::string_view markdown, ConversionCache* cache = nullptr);

  const markdown::WordCounter& word_counter() const { return word_counter_; }
  const markdown::MentionConfig& mentions() const { return mentions_; }
  const ConverterOptions& options() const { return options_; }

 private:
  markdown::MentionConfig mentions_;
  ConverterOptions options_;
  markdown::WordCounter word_counter_;
};

}  // namespace quolm::markdown
