// One Markdown document converted for templates: front matter, rendered HTML, the summary and
// continuation split at the more-marker, mentions, word count, and the template data of it all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "data/value.h"
#include "markdown/config.h"
#include "markdown/conversion_cache.h"
#include "markdown/converter.h"
#include "markdown/mention.h"

namespace quolm::markdown {

// Created for one document by New, filled by one Parse, then read. Used by one task at a time;
// separate values convert concurrently.
struct QuolmMark {
  std::shared_ptr<const QuolmMarkConfig> config;  // never null
  data::TemplateData front_matter;                // empty map when there is none
  std::string content;
  std::string summary;  // HTML before the more-marker; empty without one
  std::string more;     // HTML after the more-marker; empty without one
  markdown::Mentions mentions;
  int64_t word_count = 0;

  // Converts the source and fills the fields above. Malformed Markdown and invalid front
  // matter are not errors; only a failure of the converter is.
  base::Error Parse(std::string_view source);

  // Sets `content` to the HTML and, when it holds a more-marker, `summary` and `more`.
  void SummarizeContent(std::string_view html);

  // The document as template data: front matter, then content, summary, more, mentions (with
  // hashtags merged into `tags`) and wordcount. A new map on every call.
  data::TemplateData TemplateData() const;

  std::unique_ptr<Converter> converter;

 private:
  // The body's conversion, from the installed conversion cache when it holds one, else made
  // and kept there.
  base::Result<Conversion> ConvertBody(std::string_view body);
};

// A new document with the given settings (the default settings when null) and its own converter.
QuolmMark New(std::shared_ptr<const QuolmMarkConfig> config = nullptr);

// New, Parse, TemplateData in one; Parse's error is returned unchanged with no data.
base::Result<data::TemplateData> UnmarshalTemplateData(
    std::string_view source, std::shared_ptr<const QuolmMarkConfig> config = nullptr);

}  // namespace quolm::markdown
