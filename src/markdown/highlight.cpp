#include "markdown/highlight.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/html_escape.h"
#include "embedded/highlightjs.h"
#include "markdown/cmark_support.h"
#include "scripting/backend_loader.h"
#include "scripting/engine.h"

namespace quolm::markdown {

namespace {

// highlight.js emits nothing but these spans and escaped text, and a span may run across line
// breaks (block comments, multi-line strings).
constexpr std::string_view kSpanOpen = "<span";
constexpr std::string_view kSpanClose = "</span>";

// A block this large takes highlight.js seconds; past this bound the block stays plain code
// rather than holding up the build.
constexpr auto kHighlightTimeout = std::chrono::seconds(20);

// Defined in the library's context after the core: a language that is still unknown answers
// null, so that the caller can load its grammar and ask again. Never guesses a language.
constexpr const char* kGlue = R"JS(
function quolmHighlight(language, code) {
  if (hljs.getLanguage(language) === undefined) return null;
  return hljs.highlight(code, { language, ignoreIllegals: true }).value;
}
)JS";

std::string_view EmbeddedScript(std::string_view name) {
  std::span<const embedded::EmbeddedFile> files = embedded::highlightjs();
  auto it = std::lower_bound(files.begin(), files.end(), name,
                             [](const embedded::EmbeddedFile& file, std::string_view wanted) {
                               return file.name < wanted;
                             });
  if (it == files.end() || it->name != name) return {};
  return it->data;
}

scripting::Program NewScript(std::string name, std::string_view text) {
  scripting::Program script;
  script.id = scripting::Engine::NewId();
  script.name = std::move(name);
  script.text = std::string(text);
  return script;
}

// The highlight.js library: the core and the glue are evaluated once per pooled runtime, a
// language grammar only in the runtimes that met a block in that language.
class Highlighter {
 public:
  static Highlighter& Instance() {
    static Highlighter* instance = new Highlighter();
    return *instance;
  }

  // The markup, or why there is none: a language that neither the core nor a grammar file
  // knows, or an engine failure (no engine module, the time bound, a script error). Either way
  // the block is written as plain code. A module that cannot be loaded is remembered, so that
  // the build can say why nothing was highlighted.
  Highlighted Highlight(std::string_view language, std::string_view code) {
    std::vector<const scripting::Program*> scripts = {&core_, &glue_};
    base::Result<data::Value> result = Call(scripts, language, code);
    if (!result.ok() && !scripting::LoadBackend().ok()) {
      engine_missing_.store(true, std::memory_order_relaxed);
      return {HighlightOutcome::kFailed, {}};
    }
    if (result.ok() && result->IsNull()) {
      const scripting::Program* grammar = Grammar(language);
      if (grammar == nullptr) return {HighlightOutcome::kNoGrammar, {}};
      scripts.push_back(grammar);
      result = Call(scripts, language, code);
    }
    if (!result.ok() || !result->IsString()) return {HighlightOutcome::kFailed, {}};
    return {HighlightOutcome::kHighlighted, result->AsString()};
  }

  bool engine_missing() const { return engine_missing_.load(std::memory_order_relaxed); }

 private:
  Highlighter()
      : library_(scripting::Engine::NewId()),
        core_(NewScript("highlight.min.js", EmbeddedScript("highlight.min.js"))),
        glue_(NewScript("highlight-glue.js", kGlue)) {}

  base::Result<data::Value> Call(const std::vector<const scripting::Program*>& scripts,
                                 std::string_view language, std::string_view code) {
    scripting::Context context = scripting::Context::WithTimeout(kHighlightTimeout);
    data::Value args[] = {data::Value(language), data::Value(code)};
    return scripting::Engine::Shared().CallLibrary(context, library_, scripts, "quolmHighlight",
                                                   args);
  }

  // The grammar file named after the language, loaded once per process; null when there is
  // none. The name is matched exactly against the embedded file names, so no text of the
  // document reaches a path.
  const scripting::Program* Grammar(std::string_view language) {
    std::string name = "languages/";
    for (char c : language) name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    name += ".min.js";
    std::string_view text = EmbeddedScript(name);
    if (text.empty()) return nullptr;
    std::lock_guard lock(mutex_);
    auto it = grammars_.find(name);
    if (it == grammars_.end()) {
      auto grammar = std::make_unique<scripting::Program>(NewScript(name, text));
      it = grammars_.emplace(std::move(name), std::move(grammar)).first;
    }
    return it->second.get();
  }

  std::atomic<bool> engine_missing_{false};
  const uint64_t library_;
  const scripting::Program core_;
  const scripting::Program glue_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<scripting::Program>, std::less<>> grammars_;
};

// Wraps each line in <span class="line"> with its number in <span class="ln">, closing the
// highlighter's open spans at each line end and reopening them on the next line, so that every
// line is well-formed on its own.
std::string NumberLines(std::string_view markup) {
  std::string out;
  out.reserve(markup.size() + markup.size() / 4 + 64);
  std::vector<std::string_view> open;
  int number = 0;
  bool in_line = false;
  auto start_line = [&] {
    out += "<span class=\"line\"><span class=\"ln\">";
    out += std::to_string(++number);
    out += "</span>";
    for (std::string_view tag : open) out += tag;
    in_line = true;
  };
  size_t i = 0;
  while (i < markup.size()) {
    if (!in_line) start_line();
    char c = markup[i];
    if (c == '\n') {
      for (size_t k = 0; k < open.size(); ++k) out += kSpanClose;
      out += "\n</span>";
      in_line = false;
      ++i;
    } else if (c == '<' && markup.substr(i).starts_with(kSpanClose)) {
      if (!open.empty()) open.pop_back();
      out += kSpanClose;
      i += kSpanClose.size();
    } else if (c == '<' && markup.substr(i).starts_with(kSpanOpen)) {
      size_t end = markup.find('>', i);
      if (end == std::string_view::npos) end = markup.size() - 1;
      std::string_view tag = markup.substr(i, end + 1 - i);
      open.push_back(tag);
      out += tag;
      i = end + 1;
    } else {
      size_t next = markup.find_first_of("\n<", i + 1);
      if (next == std::string_view::npos) next = markup.size();
      out += markup.substr(i, next - i);
      i = next;
    }
  }
  if (in_line) {
    for (size_t k = 0; k < open.size(); ++k) out += kSpanClose;
    out += "</span>";
  }
  return out;
}

std::string_view Language(cmark_node* code_block) {
  const char* info = cmark_node_get_fence_info(code_block);
  std::string_view text = info ? info : "";
  size_t end = text.find_first_of(" \t");
  return end == std::string_view::npos ? text : text.substr(0, end);
}

bool IsFenced(cmark_node* code_block) {
  int length = 0;
  int offset = 0;
  char fence = 0;
  return cmark_node_get_fenced(code_block, &length, &offset, &fence) != 0;
}

}  // namespace

base::Error HighlightingUnavailable() {
  if (!Highlighter::Instance().engine_missing()) return {};
  return scripting::LoadBackend().error();
}

Highlighted Highlight(std::string_view language, std::string_view code) {
  if (language.empty()) return {};
  Highlighted result = Highlighter::Instance().Highlight(language, code);
  if (result.outcome == HighlightOutcome::kHighlighted) result.markup = NumberLines(result.markup);
  return result;
}

const std::string& HighlighterIdentity() {
  static const std::string* identity = [] {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    auto add = [&](std::string_view text) {
      uint64_t size = text.size();
      EVP_DigestUpdate(ctx, &size, sizeof size);
      EVP_DigestUpdate(ctx, text.data(), text.size());
    };
    add(kGlue);
    for (const embedded::EmbeddedFile& file : embedded::highlightjs()) {
      add(file.name);
      add(file.data);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    static constexpr char kHex[] = "0123456789abcdef";
    auto* hex = new std::string();
    for (unsigned int i = 0; i < length; ++i) {
      *hex += kHex[digest[i] >> 4];
      *hex += kHex[digest[i] & 15];
    }
    return hex;
  }();
  return *identity;
}

std::optional<std::string> HighlightCode(std::string_view language, std::string_view code) {
  Highlighted result = Highlight(language, code);
  if (result.outcome != HighlightOutcome::kHighlighted) return std::nullopt;
  return std::move(result.markup);
}

bool ApplyHighlighting(const std::vector<cmark_node*>& code_blocks, HighlightCache* cache) {
  bool settled = true;
  for (cmark_node* block : code_blocks) {
    if (!IsFenced(block) || Language(block).empty()) continue;
    std::string_view language = Language(block);
    std::string_view code = Literal(block);
    std::optional<Highlighted> kept = cache ? cache->Find(language, code) : std::nullopt;
    Highlighted highlighted = kept ? std::move(*kept) : Highlight(language, code);
    if (highlighted.outcome == HighlightOutcome::kFailed) {
      settled = false;
    } else if (cache && !kept) {
      cache->Store(language, code, highlighted);
    }
    if (highlighted.outcome != HighlightOutcome::kHighlighted) continue;
    std::string html = "<pre><code class=\"language-";
    base::AppendHtmlEscaped(html, language, base::HtmlEscape::kQuotedText);
    html += " hljs\">";
    html += highlighted.markup;
    html += "</code></pre>\n";
    cmark_node* replacement = NewNode(CMARK_NODE_HTML_BLOCK);
    cmark_node_set_literal(replacement, html.c_str());
    cmark_node_replace(block, replacement);
    cmark_node_free(block);
  }
  return settled;
}

}  // namespace quolm::markdown
