/*
 * Turns a document with optional front matter into rendered content and the values that templates
 * read. New sets up a QuolmMark from a configuration, Parse splits off the front matter, converts
 * the body and stores the results in the object, and TemplateData gathers those fields into one
 * set of entries. ConvertBody places a cache in front of the converter when one is current and
 * extensions are on. UnmarshalTemplateData runs the whole sequence in one call.
 */
#include "markdown/quolmmark.h"

#include <re2/re2.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/html_escape.h"
#include "data/yaml.h"
#include "markdown/cmark_support.h"
#include "markdown/conversion_cache.h"
#include "markdown/front_matter.h"

namespace quolm::markdown {

namespace {

const re2::RE2& MoreMarker() {
  static const re2::RE2* pattern = [] {
    re2::RE2::Options options;
    options.set_log_errors(false);
    return new re2::RE2(R"(<!--\s*more\s*-->)", options);
  }();
  return *pattern;
}

// Invalid front matter stays in the document as text, followed by the reader's message in a
// comment; a "--" in the message would end the comment early.
std::string InvalidFrontMatterHtml(std::string_view yaml, std::string_view message) {
  std::string html;
  for (char c : yaml) {
    if (c == '\0') {
      html += "\xEF\xBF\xBD";  // as the converter reads NUL in the body
    } else {
      base::AppendHtmlEscaped(html, std::string_view(&c, 1), base::HtmlEscape::kQuotedText);
    }
  }
  if (!html.empty() && html.back() != '\n') html += '\n';
  std::string text(message);
  // The search resumes at the same position, so overlapping pairs are caught as well: "---"
  // becomes "- --" and then "- - -".
  for (size_t pos = 0; (pos = text.find("--", pos)) != std::string::npos;)
    text.replace(pos, 2, "- -");
  html += "<!-- " + text + " -->\n";
  return html;
}

// Joins front matter tags and hashtags into one sorted list without duplicates. Names are compared
// exactly, so "Travel" and "travel" both stay. A null argument, or a `tags` value that is not a
// list, adds nothing.
data::Value MergedTags(const data::Value* tags, const std::vector<std::string>* hashtags) {
  std::vector<std::string> names;
  if (tags && tags->IsList() && tags->AsList().items) {
    for (const data::Value& item : *tags->AsList().items) names.push_back(data::ToText(item));
  }
  if (hashtags) names.insert(names.end(), hashtags->begin(), hashtags->end());
  std::sort(names.begin(), names.end());
  // Only neighbouring equal names are dropped, hence the sort before it.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::vector<data::Value> items(names.begin(), names.end());
  return data::Value::List(data::ListKind::kString, std::move(items));
}

}  // namespace

QuolmMark New(std::shared_ptr<const QuolmMarkConfig> config) {
  QuolmMark mark;
  if (config) {
    mark.config = std::move(config);
  } else {
    mark.config = DefaultQuolmMarkConfig();
  }
  mark.front_matter = data::TemplateData::New();
  // Needs `config` to be set already, which both branches above ensure.
  mark.converter = std::make_unique<Converter>(mark.config->mentions);
  return mark;
}

base::Error QuolmMark::Parse(std::string_view source) {
  // Covers an object that has no converter yet; `config` must not be null here.
  if (!converter) converter = std::make_unique<Converter>(config->mentions);
  std::string prefix;
  std::string_view body = source;
  data::TemplateData matter = data::TemplateData::New();
  if (std::optional<FrontMatterSplit> split = SplitFrontMatter(source)) {
    body = split->body;
    base::Result<data::Value> decoded = data::DecodeYAML(split->yaml);
    if (decoded.ok()) {
      matter = NormalizeFrontMatter(*decoded);
    } else {
      // Unreadable front matter does not fail the parse: its text is shown ahead of the converted
      // body, and `matter` stays empty.
      prefix = InvalidFrontMatterHtml(split->yaml, decoded.error().message());
    }
  }
  base::Result<Conversion> converted = ConvertBody(body);
  if (!converted.ok()) return converted.error();
  // Fields are assigned only once conversion has succeeded, so a failed Parse leaves the earlier
  // results in place.
  front_matter = std::move(matter);
  if (!converted->mentions.empty()) mentions = std::move(converted->mentions);
  word_count = converted->word_count;
  if (prefix.empty()) {
    SummarizeContent(converted->html);
  } else {
    SummarizeContent(prefix + converted->html);
  }
  return {};
}

base::Result<Conversion> QuolmMark::ConvertBody(std::string_view body) {
  // Only the full converter's output is kept: the plain one serves conformance checks.
  std::shared_ptr<ConversionCache> cache =
      converter->options().extensions ? CurrentConversionCache() : nullptr;
  if (!cache) return converter->Convert(body);
  // The key takes in the mention settings as well as the body, because the same text gives other
  // links under another tag prefix.
  std::string key = ConversionKey(converter->mentions(), body);
  // Hands out a copy, since the cached conversion is shared and Parse moves the mentions out of
  // its result.
  if (std::shared_ptr<const Conversion> hit = cache->Find(key)) return Conversion(*hit);
  base::Result<Conversion> converted = converter->Convert(body, cache.get());
  // A result not marked reusable still goes to the caller but is not stored for later ones.
  if (converted.ok() && converted->reusable) {
    cache->Store(key, std::make_shared<const Conversion>(*converted));
  }
  return converted;
}

void QuolmMark::SummarizeContent(std::string_view html) {
  content = std::string(html);
  re2::StringPiece match;
  if (MoreMarker().Match(html, 0, html.size(), re2::RE2::UNANCHORED, &match, 1)) {
    // The first marker splits the text. In "<p>a</p><!--more--><p>b</p>" it starts at 8 and is 11
    // bytes long, so `summary` is "<p>a</p>" and `more` is "<p>b</p>", while `content` keeps
    // everything, marker included.
    size_t start = static_cast<size_t>(match.data() - html.data());
    summary = std::string(html.substr(0, start));
    more = std::string(html.substr(start + match.size()));
  }
}

data::TemplateData QuolmMark::TemplateData() const {
  data::TemplateData out = data::TemplateData::New();
  // Front matter goes in first because the tag merge below starts from its "tags" entry.
  for (const auto& [key, value] : front_matter.entries()) out.Put(key, value);
  out.Put("content", content);
  // An empty summary is not written, so a "summary" entry from the front matter stays in effect;
  // "more" works alike.
  if (!summary.empty()) out.Put("summary", summary);
  if (!more.empty()) out.Put("more", more);
  // Without mentions the front matter's tags stay untouched. With any, even entity mentions alone,
  // "tags" is rewritten as a sorted list.
  if (!mentions.empty()) {
    data::TemplateData kinds = data::TemplateData::NewPlain();
    for (const auto& [kind, names] : mentions) {
      std::vector<data::Value> items(names.begin(), names.end());
      kinds.Put(kind, data::Value::List(data::ListKind::kString, std::move(items)));
    }
    out.Put("mentions", kinds);
    // Uses the same naming function as FinishMentions, so the lookup matches the key under which
    // hashtags were collected.
    auto hashtags = mentions.find(std::string(markdown::MentionKindName('#')));
    out.Put("tags",
            MergedTags(out.Find("tags"), hashtags == mentions.end() ? nullptr : &hashtags->second));
  }
  if (word_count > 0) out.Put("wordcount", word_count);
  return out;
}

base::Result<data::TemplateData> UnmarshalTemplateData(
    std::string_view source, std::shared_ptr<const QuolmMarkConfig> config) {
  QuolmMark mark = New(std::move(config));
  if (base::Error error = mark.Parse(source)) return error;
  return mark.TemplateData();
}

}  // namespace quolm::markdown
