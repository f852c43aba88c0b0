/*
 * Prints an element's HTML or the JSON of a variable to the diagnostics stream, as its debug
 * attributes ask. `Process` gathers the output for all attributes in one string, writes it once
 * and then removes the attributes. An error in any attribute returns earlier, so nothing is
 * written and the attributes stay.
 */
#include <string>
#include <vector>

#include "base/text.h"
#include "data/json.h"
#include "document/helpers.h"
#include "document/serialize.h"
#include "templates/directives/directives.h"
#include "templates/directives/tokens.h"
#include "templates/directives/with.h"
#include "templates/variable/render.h"

namespace quolm::templates::directives {

using base::Error;
using base::Quote;

namespace {

Error ValidateDebugExpression(const Tokens& tokens) {
  // Exactly one token is required because `Process` reads just the first; further tokens would
  // otherwise be dropped in silence.
  if (tokens.size() != 1 ||
      !(tokens[0].IsVariable() || (tokens[0].IsOperator() && tokens[0].raw == "element"))) {
    return Error::New("qm-debug requires exactly one 'element' operator or ${ ... } variable");
  }
  return Error();
}

Error DebugError(std::string_view what, const document::Attribute& attr, const Node* element,
                 const Error& cause) {
  return Error::Wrapped("error " + std::string(what) + " " + Quote(attr.key) + " directive;\n" +
                            document::ElementString(element) + "\n" + cause.message(),
                        cause);
}

}  // namespace

Error DebugDirective::Process(Document& document, Node* element, data::TemplateData& data,
                              data::TemplateData&, std::ostream& w) const {
  if (element == nullptr || !element->IsElement()) return Error();
  const std::vector<std::string> names = Attributes(document.strict_mode);
  const std::vector<document::Attribute> attrs =
      document::GetAttributes(element, document::Keys(names.begin(), names.end()));

  std::string out = "\n===== qm-debug =====\n";
  data::TemplateData scoped;
  bool have_scope = false;
  for (const document::Attribute& attr : attrs) {
    base::Result<Tokens> tokens = TokenizeExpression(attr.value, DebugExpressionGrammar());
    // Validation reads the tokens, so it runs when tokenizing succeeded; once it has passed, index
    // 0 below exists.
    Error invalid = tokens.ok() ? ValidateDebugExpression(*tokens) : tokens.error();
    if (invalid) return DebugError("parsing", attr, element, invalid);
    const Token& token = (*tokens)[0];
    if (token.IsOperator()) {
      // The HTML still shows the debug attributes, as they are removed at the end.
      out += document::HTML(*element);
      out += '\n';
      continue;
    }
    // Bindings of the element are visible, as in every directive that reads its data.
    if (!have_scope) {
      // Resolved at the first variable and shared by later attributes, so an element that prints
      // just its HTML cannot fail on its bindings.
      base::Result<data::TemplateData> s = ScopedData(element, data, document.strict_mode);
      if (!s.ok()) return DebugError("resolving", attr, element, s.error());
      scoped = std::move(*s);
      have_scope = true;
    }
    base::Result<data::Value> value = variable::ResolveValue(token.raw, scoped);
    if (!value.ok()) return DebugError("resolving", attr, element, value.error());
    data::JSONOptions options;
    options.indent = "\t";
    base::Result<std::string> json = data::EncodeJSON(*value, options);
    if (!json.ok()) return DebugError("encoding", attr, element, json.error());
    out += token.raw + ":\n" + *json + "\n";
  }
  out += "====================\n\n";
  // One write, so that pages rendering in parallel do not interleave inside a block.
  w.write(out.data(), static_cast<std::streamsize>(out.size()));
  w.flush();
  // Both forms are removed in strict mode too, although the bare form is not read there.
  document::RemoveAttributes(element, {"data-qm-debug", "qm-debug"});
  return Error();
}

}  // namespace quolm::templates::directives
