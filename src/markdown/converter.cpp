#include "markdown/converter.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "markdown/cmark_support.h"
#include "markdown/conversion_cache.h"
#include "markdown/definition_list.h"
#include "markdown/emoji.h"
#include "markdown/heading_ids.h"
#include "markdown/highlight.h"
#include "markdown/qm_block.h"
#include "markdown/table_budget.h"

namespace quolm::markdown {

namespace {

constexpr int kOptions = CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES;

// cmark reads NUL as U+FFFD; doing it first keeps the source that the template-block parser
// peeks at identical to the lines cmark sees.
std::string ReplaceNul(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

void Attach(cmark_parser* parser) {
  // Order matters. Block starts are tried in attachment order, and the table extension claims
  // every line that follows a paragraph, so template blocks come first. The autolinker gets
  // ':' before emoji shortcodes.
  cmark_parser_attach_syntax_extension(parser, markdown::QmBlockSyntaxExtension());
  for (const char* name : {"table", "strikethrough", "tasklist", "autolink"}) {
    cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
  }
  cmark_parser_attach_syntax_extension(parser, markdown::EmojiSyntaxExtension());
  cmark_parser_attach_syntax_extension(parser, markdown::MentionSyntaxExtension());
}

// Code blocks in a conversion cache, as entries whose HTML is the outcome: "h" followed by the
// highlighted markup, or "n" for a language without a grammar.
class CachedHighlights : public markdown::HighlightCache {
 public:
  explicit CachedHighlights(ConversionCache& cache) : cache_(cache) {}

  std::optional<markdown::Highlighted> Find(std::string_view language,
                                            std::string_view code) override {
    std::shared_ptr<const Conversion> hit = cache_.Find(CodeBlockKey(language, code));
    if (!hit || hit->html.empty()) return std::nullopt;
    if (hit->html[0] == 'h') {
      return markdown::Highlighted{markdown::HighlightOutcome::kHighlighted, hit->html.substr(1)};
    }
    if (hit->html == "n") return markdown::Highlighted{markdown::HighlightOutcome::kNoGrammar, {}};
    return std::nullopt;
  }

  void Store(std::string_view language, std::string_view code,
             const markdown::Highlighted& highlighted) override {
    if (highlighted.outcome == markdown::HighlightOutcome::kFailed) return;
    auto entry = std::make_shared<Conversion>();
    switch (highlighted.outcome) {
      case markdown::HighlightOutcome::kHighlighted:
        entry->html = "h" + highlighted.markup;
        break;
      case markdown::HighlightOutcome::kNoGrammar:
        entry->html = "n";
        break;
      case markdown::HighlightOutcome::kFailed:
        return;
    }
    cache_.Store(CodeBlockKey(language, code), std::move(entry));
  }

 private:
  ConversionCache& cache_;
};

}  // namespace

base::Result<Conversion> Converter::Convert(std::string_view markdown, ConversionCache* cache) {
  std::string cleaned;
  if (markdown.find('\0') != std::string_view::npos) {
    cleaned = ReplaceNul(markdown);
    markdown = cleaned;
  }
  if (options_.extensions) {
    if (base::Error err = CheckTableWork(markdown)) return err;
  }
  markdown::EnsureCoreExtensionsRegistered();
  int options = options_.extensions ? kOptions : CMARK_OPT_UNSAFE;
  markdown::ParserPtr parser;
  markdown::NodePtr root;
  {
    std::lock_guard<std::mutex> lock(markdown::ParseMutex());
    parser.reset(cmark_parser_new(options));
    markdown::SourceScope scope(markdown);
    if (options_.extensions) Attach(parser.get());
    cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
    root.reset(cmark_parser_finish(parser.get()));
  }
  if (!root) return base::Error::New("markdown: parse failed");

  Conversion result;
  if (options_.extensions) {
    cmark_consolidate_text_nodes(root.get());
    markdown::TreeSurvey survey = markdown::SurveyTree(root.get());
    std::vector<markdown::NodePtr> removed;
    // Heading attributes go first: a "{#id}" there is no hashtag. A transform frees only nodes
    // of its own list or keeps them in `removed`, so later lists never dangle.
    markdown::ApplyHeadingIds(survey.headings, removed);
    markdown::ApplyDefinitionLists(survey.paragraphs);
    markdown::FinishMentions(survey.custom_inlines, mentions_, result.mentions);
    result.word_count = word_counter_.Transform(root.get());
    if (cache != nullptr) {
      CachedHighlights highlights(*cache);
      result.reusable = markdown::ApplyHighlighting(survey.code_blocks, &highlights);
    } else {
      result.reusable = markdown::ApplyHighlighting(survey.code_blocks);
    }
  }

  char* html =
      cmark_render_html(root.get(), options, cmark_parser_get_syntax_extensions(parser.get()));
  if (!html) return base::Error::New("markdown: render failed");
  result.html = html;
  cmark_get_default_mem_allocator()->free(html);
  return result;
}

}  // namespace quolm::markdown
