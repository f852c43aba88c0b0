/*
 * Finds mistakes that leave a page wrong and returns them as findings instead of errors. One entry
 * point reads a page's raw bytes beside its parsed data, another parses the theme's HTML files
 * from disk, and the last inspects a tree that is already rendered. The two that look at elements
 * share one tree walk and pass over elements without a source file, which have no file name to
 * report. Theme files that cannot be read or parsed are skipped without a finding.
 */
#include "site/checks.h"

#include <string_view>

#include "base/edit_distance.h"
#include "base/path.h"
#include "base/space.h"
#include "base/text.h"
#include "data/template_data.h"
#include "data/yaml.h"
#include "document/parse.h"
#include "markdown/front_matter.h"
#include "site/page.h"
#include "site/page_checks.h"
#include "templates/directives/directive.h"

namespace quolm::site {

using document::Node;

namespace {

bool Among(const std::vector<std::string>& names, std::string_view word) {
  for (std::string_view n : names) {
    if (n == word) return true;
  }
  return false;
}

// The result is empty both for a key without either prefix and for a bare "qm-", so callers can
// treat the two alike. It is a view into `key` and must not outlive it.
std::string_view DirectiveWord(std::string_view key) {
  if (key.starts_with("data-qm-")) return key.substr(8);
  if (key.starts_with("qm-")) return key.substr(3);
  return {};
}

// The comparison is strict, so on a tie the word listed first wins. The directive list must not be
// empty, since its front seeds the search.
std::string Nearest(std::string_view word) {
  const std::vector<std::string>& directives = templates::directives::DirectiveWords();
  std::string_view best = directives.front();
  size_t best_distance = base::EditDistance(word, best);
  for (std::string_view d : directives) {
    const size_t distance = base::EditDistance(word, d);
    if (distance < best_distance) {
      best = d;
      best_distance = distance;
    }
  }
  return std::string(best);
}

// Calls `visit` for every element below `root` in document order, skipping the subtrees for
// which `enter` is false.
template <typename Enter, typename Visit>
void Walk(const Node& root, Enter enter, Visit visit) {
  // Follows parent and sibling links instead of recursing, so deep nesting costs no call stack.
  // `root` itself is not visited.
  const Node* node = root.first_child();
  while (node != nullptr) {
    // An element that `enter` refuses is still visited; only its children are left out.
    const bool descend = node->IsElement() && enter(*node);
    if (node->IsElement()) visit(*node);
    if (descend && node->first_child() != nullptr) {
      node = node->first_child();
      continue;
    }
    while (node != &root && node->next_sibling() == nullptr) node = node->parent();
    // Climbing back to `root` means no ancestor has a sibling left, so the walk is done.
    if (node == &root) break;
    node = node->next_sibling();
  }
}

void CheckAttributes(const Node& root, std::vector<Finding>& out) {
  Walk(
      root, [](const Node&) { return true; },
      [&out](const Node& element) {
        if (element.source().file == nullptr) return;
        for (const auto& attribute : element.attributes()) {
          std::string_view word = DirectiveWord(attribute.key);
          // Legacy words are accepted here, but Nearest does not search them, so a suggestion
          // comes from the current directive list.
          if (word.empty() || Among(templates::directives::DirectiveWords(), word) ||
              Among(templates::directives::LegacyDirectiveWords(), word)) {
            continue;
          }
          // The suggestion keeps the author's spelling: a "data-qm-" attribute is answered with a
          // "data-qm-" name.
          const std::string prefix = attribute.key.starts_with("data-") ? "data-qm-" : "qm-";
          out.push_back({element.source().file->name, document::SourceLine(element),
                         "unknown directive attribute " + base::Quote(attribute.key) +
                             " (did you mean " + prefix + Nearest(word) + "?)"});
        }
      });
}

bool IsVerbatim(const Node& element) {
  for (std::string_view tag : {"script", "style", "pre", "code", "textarea"}) {
    if (element.IsHtmlElement(tag)) return true;
  }
  return false;
}

// The reader's message without its own "yaml: line N: " prefix, and that line.
std::pair<std::string, size_t> YamlProblem(const std::string& message) {
  constexpr std::string_view kPrefix = "yaml: line ";
  if (!message.starts_with(kPrefix)) return {message, 0};
  size_t colon = message.find(": ", kPrefix.size());
  if (colon == std::string::npos) return {message, 0};
  auto line = base::ParseInt(message.substr(kPrefix.size(), colon - kPrefix.size()));
  return {message.substr(colon + 2), line && *line > 0 ? static_cast<size_t>(*line) : 0};
}

// An element whose start tag, as written, asks for its variables to be rendered: what still
// holds "${" there came from the data, not from the template.
bool Applied(const Node& element) {
  // Reads the start tag from the source text, not from the element's present attributes. The
  // element must have a source file, so callers test that first. The search is for substrings, so
  // "data-qm-apply" matches as well.
  const document::SourceSpan& span = element.source();
  std::string_view tag = std::string_view(span.file->text).substr(span.begin, span.length);
  for (std::string_view word : {"qm-apply", "qm-with", "qm-each"}) {
    if (tag.find(word) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::vector<Finding> PageFileProblems(const std::string& file, std::string_view bytes,
                                      const data::TemplateData& data) {
  std::vector<Finding> out;
  if (base::ExtPath(file) == ".md") {
    if (auto split = markdown::SplitFrontMatter(bytes)) {
      auto decoded = data::DecodeYAML(split->yaml);
      if (!decoded.ok()) {
        auto [what, line] = YamlProblem(decoded.error().message());
        // The front matter starts on the line after the opening "---".
        out.push_back({file, line + 1,
                       "front matter is not valid YAML, so it is published as text: " + what});
      }
    }
  }
  for (std::string_view key : {"created_at", "updated_at"}) {
    const data::Value* value = data.IsNull() ? nullptr : data.Find(key);
    // A missing or null time is not a mistake; only a value that fails to parse is reported.
    if (value == nullptr || value->IsNull()) continue;
    const std::string text = data::ToText(*value);
    if (ParsePageTime(text).ok()) continue;
    const int line = KeyLine(bytes, key);
    out.push_back({file, static_cast<size_t>(line > 0 ? line : 0),
                   std::string(key) + " " + base::Quote(text) +
                       " is neither an RFC 3339 time nor a date (2025-03-04); feeds use the "
                       "website's time instead"});
  }
  return out;
}

std::vector<Finding> UnknownDirectiveAttributes(const templates::theme::Theme& theme) {
  std::vector<Finding> out;
  auto files = theme.FilePaths();
  if (!files.ok()) return out;
  const std::string layouts = theme.LayoutsDirName() + "/";
  for (const std::string& rel : *files) {
    if (base::ExtPath(rel) != ".html") continue;
    // Layouts are parsed as whole documents, fragments and blocks as node lists without a context
    // element.
    const bool layout = rel.starts_with(layouts);
    if (!layout && !rel.starts_with(theme.FragmentsDirName() + "/") &&
        !rel.starts_with(theme.BlocksDirName() + "/")) {
      continue;
    }
    auto bytes = base::ReadFile(base::JoinPath(theme.RootDir(), rel));
    if (!bytes.ok()) continue;
    auto arena = document::Arena::Create();
    // The arena takes over the bytes, and parsing reads them from there. Both last for one file
    // only, which is enough because findings hold their own copies of the strings.
    const document::SourceFile* source = arena->AddSource(rel, std::move(*bytes));
    if (layout) {
      auto root = document::ParseDocument(source->text, *arena, source);
      if (root.ok()) CheckAttributes(**root, out);
    } else {
      auto nodes = document::ParseFragment(source->text, nullptr, *arena, source);
      if (!nodes.ok()) continue;
      // Walk starts below its root, so the parsed top-level nodes need a common parent to be
      // visited themselves.
      Node* holder = arena->NewFragment();
      for (Node* n : *nodes) holder->AppendChild(n);
      CheckAttributes(*holder, out);
    }
  }
  return out;
}

std::vector<Finding> UnrenderedVariables(const Node& root) {
  std::vector<Finding> out;
  Walk(
      root, [](const Node& element) { return !IsVerbatim(element); },
      [&out](const Node& element) {
        // The file test has to come before Applied, which dereferences the file. IsVerbatim is
        // asked again because Walk still visits the elements it does not enter.
        if (element.source().file == nullptr || IsVerbatim(element) || Applied(element)) return;
        const std::string& file = element.source().file->name;
        const size_t line = document::SourceLine(element);
        for (const auto& attribute : element.attributes()) {
          // Outside tidy mode a directive's own attribute stays in the output as written.
          if (Among(templates::directives::DirectiveWords(), DirectiveWord(attribute.key))) {
            continue;
          }
          if (attribute.value.find("${") != std::string::npos) {
            out.push_back({file, line,
                           "attribute " + base::Quote(attribute.key) + " of <" + element.data() +
                               "> still holds \"${\": no qm-apply covers it"});
          }
        }
        // Looks at direct text children only; text deeper down is reported for the element that
        // holds it.
        for (const Node* c = element.first_child(); c != nullptr; c = c->next_sibling()) {
          if (c->type() == document::NodeType::kText && c->data().find("${") != std::string::npos) {
            out.push_back(
                {file, line,
                 "text of <" + element.data() + "> still holds \"${\": no qm-apply covers it"});
            // One finding per element is enough for its text, while each offending attribute gets
            // its own.
            break;
          }
        }
      });
  return out;
}

}  // namespace quolm::site
