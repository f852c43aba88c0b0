/*
 * Resolves the links in chosen attributes of an element against a base URL taken from the template
 * data. Process works in three steps: it parses and renders every qm-base expression, removes the
 * directive's attributes, then passes each target with its base to ResolveBasedAttributes. An
 * invalid expression thus fails while the element is still as written. Variables are looked up in
 * the data as scoped by the element's qm-with.
 */
#include <string>
#include <vector>

#include "base/fold.h"
#include "base/space.h"
#include "base/text.h"
#include "base/url.h"
#include "document/helpers.h"
#include "templates/directives/base_attributes.h"
#include "templates/directives/directive.h"
#include "templates/directives/directives.h"
#include "templates/directives/tokens.h"
#include "templates/directives/with.h"
#include "templates/variable/expression.h"
#include "templates/variable/render.h"

namespace quolm::templates::directives {

using base::Error;
using base::Quote;

namespace {

constexpr std::string_view kBaseSyntax = "<attribute> on ${ ... }";

struct BaseExpression {
  std::string target;
  std::string base;
};

// Accepts three tokens: an unquoted literal, the operator "on" and a variable, as in "href on ${
// page.url }". The count is tested first because the other tests index into the tokens.
Error ValidateBaseExpression(const Tokens& tokens) {
  if (tokens.size() != 3 || tokens[0].kind != TokenKind::kLiteral || tokens[0].quoted ||
      !tokens[1].IsOperator() || tokens[1].raw != "on" || !tokens[2].IsVariable()) {
    return Error::New("qm-base requires '<attribute> on ${ ... }'");
  }
  std::string_view target = base::TrimSpace(tokens[0].raw);
  if (target.empty() || target.find(';') != std::string_view::npos) {
    return Error::New("qm-base target attribute is invalid");
  }
  return Error();
}

}  // namespace

Error BaseDirective::Process(Document& document, Node* element, data::TemplateData& data,
                             data::TemplateData&, std::ostream& w) const {
  if (element == nullptr || !element->IsElement()) return Error();
  const bool strict = document.strict_mode;
  const std::vector<std::string> names = Attributes(strict);
  const std::vector<document::Attribute> attrs =
      document::GetAttributes(element, document::Keys(names.begin(), names.end()));
  // Leaves before the scope is computed, so an element without this directive can't fail here over
  // its qm-with.
  if (attrs.empty()) return Error();

  base::Result<data::TemplateData> scoped = ScopedData(element, data, strict);
  if (!scoped.ok()) return scoped.error();
  const variable::FunctionTables tables{document.plugins.get()};

  std::vector<BaseExpression> expressions;
  for (const document::Attribute& attr : attrs) {
    base::Result<Tokens> tokens = TokenizeExpression(attr.value, BaseExpressionGrammar());
    // Tokenizing must have succeeded before the tokens are dereferenced; both kinds of failure
    // give the same message.
    if (!tokens.ok() || ValidateBaseExpression(*tokens)) {
      return Error::New("invalid " + Quote(attr.key) + " directive (expected " +
                        Quote(kBaseSyntax) + ", got " + Quote(attr.value) + ")\n" +
                        document::ElementString(element));
    }
    std::string target(base::TrimSpace((*tokens)[0].raw));
    for (const BaseExpression& seen : expressions) {
      // One target may have only one base, since a second pass would resolve links the first had
      // already rewritten. Case is ignored, so "href" and "HREF" clash.
      if (base::EqualFold(seen.target, target)) {
        return Error::New("invalid " + Quote(attr.key) + " directive on " +
                          document::ElementString(element) + ": duplicate target attribute " +
                          Quote(target));
      }
    }
    base::Result<std::string> rendered =
        variable::RenderString((*tokens)[2].raw, *scoped, variable::kDefaultSyntax, tables);
    if (!rendered.ok()) {
      return WrapVariableError(rendered.error(), Quote(attr.key) + " directive", element);
    }
    expressions.push_back({std::move(target), std::move(*rendered)});
  }

  // Removed whether or not tidy mode is on, so the directive isn't applied again to links that are
  // already resolved.
  document::RemoveAttributes(element, {"data-qm-base", "qm-base"});

  for (BaseExpression& e : expressions) {
    // URL resolution drops whatever follows the base's last slash. With base "/blog/post", "a.png"
    // would become "/blog/a.png"; the added slash gives "/blog/post/a.png". A base ending in
    // "index.html" already names a file in the right directory and stays as it is, while an empty
    // one becomes "/".
    if (!e.base.ends_with("/") && !e.base.ends_with("index.html")) e.base += "/";
    base::Result<base::Url> url = base::Url::Parse(e.base);
    // An unusable base leaves the rest of the element's links as written.
    if (!url.ok()) break;
    if (Error err = ResolveBasedAttributes(document, element, e.target, *url, w)) return err;
  }
  return Error();
}

}  // namespace quolm::templates::directives
