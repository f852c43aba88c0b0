#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/text.h"
#include "document/helpers.h"
#include "document/match.h"
#include "document/selector.h"
#include "document/serialize.h"
#include "templates/directives/directives.h"
#include "templates/directives/tokens.h"

namespace quolm::templates::directives {

using base::Error;
using base::Quote;

namespace {

constexpr std::string_view kPipeSyntax =
    "(expected 'from \"<selector>\"' or 'from \"<selector>\" as <type>'; got: ";

enum class PipeType { kElement, kText };

struct PipeExpression {
  std::shared_ptr<const document::SelectorGroup> selector;
  PipeType type = PipeType::kElement;
};

// Remembers the markup already piped in one run. The seed is random per run so that page
// content cannot be crafted to collide in the hash; equal hashes are compared byte for byte.
class PipeDeduper {
 public:
  PipeDeduper() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    seed_ = engine();
  }

  // True when `html` was seen before; otherwise records it.
  bool Seen(std::string html) {
    std::vector<std::string>& texts = seen_[Hash(html)];
    for (const std::string& t : texts) {
      if (t == html) return true;
    }
    texts.push_back(std::move(html));
    return false;
  }

 private:
  uint64_t Hash(std::string_view text) const {
    uint64_t h = seed_ ^ 0xcbf29ce484222325ULL;
    for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
    // splitmix64 finaliser: spreads FNV's weak high bits.
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
    return h ^ (h >> 31);
  }

  uint64_t seed_ = 0;
  std::unordered_map<uint64_t, std::vector<std::string>> seen_;
};

Error ValidatePipeExpression(const Tokens& tokens) {
  const std::string got = Quote(tokens.Expression()) + ")";
  if (tokens.size() != 2 && tokens.size() != 4) {
    return Error::New("qm-pipe: syntax error " + std::string(kPipeSyntax) + got);
  }
  if (!tokens[0].IsOperator() || tokens[0].raw != "from") {
    return Error::New("qm-pipe: missing \"from\" keyword " + std::string(kPipeSyntax) + got);
  }
  if (tokens[1].kind != TokenKind::kLiteral || !tokens[1].quoted || tokens[1].Unquoted().empty()) {
    return Error::New("qm-pipe: selector must be a quoted string " + std::string(kPipeSyntax) +
                      got);
  }
  if (tokens.size() == 4) {
    if (!tokens[2].IsOperator() || tokens[2].raw != "as" || tokens[3].kind != TokenKind::kLiteral) {
      return Error::New("qm-pipe: invalid type expression (got '" + tokens[2].raw + " " +
                        tokens[3].raw + "', expected 'as <type>')");
    }
    const std::string type = tokens[3].Unquoted();
    if (type != "element" && type != "text" && type != "css" && type != "js" &&
        type != "javascript") {
      return Error::New("qm-pipe: unsupported pipe type (got " + Quote(type) +
                        " expected element, text, css, js, or javascript)");
    }
  }
  return Error();
}

base::Result<PipeExpression> ParsePipeExpression(std::string_view text) {
  base::Result<Tokens> tokens = TokenizeExpression(text, PipeExpressionGrammar());
  if (!tokens.ok()) return tokens.error();
  if (Error err = ValidatePipeExpression(*tokens)) return err;
  PipeExpression out;
  const std::string selector = (*tokens)[1].Unquoted();
  out.selector = document::CompileSelector(selector);
  // Without this check a mistyped selector would silently pipe nothing.
  if (out.selector == nullptr) {
    Error cause = document::ParseSelectorGroup(selector).error();
    return Error::Wrapped("qm-pipe: invalid selector " + Quote(selector) + ": " + cause.message(),
                          cause);
  }
  if (tokens->size() == 4 && (*tokens)[3].Unquoted() != "element") out.type = PipeType::kText;
  return out;
}

// The text a match contributes. Script and style contents are raw text, written out
// unescaped, so decoding entities there would change the code ("&amp;" in a JavaScript
// string would become "&"); only escaped markup is decoded.
std::string PipedText(const Node& match) {
  static constexpr std::string_view kRawText[] = {"style",   "script",   "xmp",      "iframe",
                                                  "noembed", "noframes", "plaintext"};
  for (std::string_view tag : kRawText) {
    if (match.IsHtmlElement(tag)) return document::TextContent(match, false);
  }
  return document::TextContent(match, true);
}

bool Contains(const Node* ancestor, const Node* node) {
  for (const Node* n = node; n != nullptr; n = n->parent()) {
    if (n == ancestor) return true;
  }
  return false;
}

}  // namespace

Error PipeDirective::Process(Document& document, Node* element, data::TemplateData&,
                             data::TemplateData&, std::ostream&) const {
  if (element == nullptr || !document.IsFullPage() || document.layout == nullptr) return Error();
  const std::vector<std::string> names = Attributes(document.strict_mode);
  const document::Keys keys(names.begin(), names.end());

  PipeDeduper deduper;
  std::unordered_set<const Node*> piped;
  for (const document::Attribute& attr : document::GetAttributes(element, keys)) {
    base::Result<PipeExpression> expr = ParsePipeExpression(attr.value);
    if (!expr.ok()) {
      return Error::Wrapped("error parsing " + Quote(attr.key) + " directive;\n" +
                                document::ElementString(element) + "\n" + expr.error().message(),
                            expr.error());
    }
    for (Node* match : document::QueryAll(document.layout, *expr->selector)) {
      // An ancestor of the piping element cannot move into it: the tree would become a cycle.
      if (Contains(match, element)) continue;
      // Piped by an earlier attribute of this element: matching it again must not drop it as
      // a duplicate of itself.
      if (piped.contains(match)) continue;
      match->Detach();
      if (deduper.Seen(document::HTML(*match))) continue;
      if (expr->type == PipeType::kElement) {
        element->AppendChild(match);
        piped.insert(match);
      } else {
        element->AppendChild(element->arena().NewText(PipedText(*match)));
      }
    }
  }
  if (document.tidy_mode) document::RemoveAttributes(element, {"data-qm-pipe", "qm-pipe"});
  return Error();
}

}  // namespace quolm::templates::directives
