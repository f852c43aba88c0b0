/*
 * Binds template values to the names given in an element's "with" attributes. ScopedData clones
 * the caller's data and hands the clone to Bindings, which tokenizes each matching attribute, has
 * ValidateWithExpression check its shape, resolves the variable and stores the value. The first
 * failure stops the work and is returned.
 */
#include "templates/directives/with.h"

#include "base/text.h"
#include "document/helpers.h"
#include "templates/directives/directive.h"
#include "templates/variable/render.h"

namespace quolm::templates::directives {

using base::Error;
using base::Quote;

bool IsBindingName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!(letter || (i > 0 && digit))) return false;
  }
  return true;
}

Error ValidateWithExpression(const Tokens& tokens) {
  // One or two tokens fail here; a fourth already fails in TokenizeExpression, since the grammar
  // allows three.
  if (tokens.size() != 3) {
    return Error::New("qm-with: invalid syntax (expected \"${ variable } as binding\", got " +
                      Quote(tokens.Expression()) + ")");
  }
  if (!tokens[0].IsVariable()) {
    return Error::New("qm-with: expected template variable ${ ... } as the first token");
  }
  if (!tokens[1].IsOperator() || tokens[1].raw != "as") {
    return Error::New("qm-with: expected \"as\" operator, got " + Quote(tokens[1].raw));
  }
  const Token& name = tokens[2];
  if (name.quoted || name.kind != TokenKind::kLiteral || !IsBindingName(name.raw) ||
      name.raw == "each") {
    return Error::New("qm-with: invalid binding " + Quote(name.raw));
  }
  return Error();
}

Error Bindings(const document::Node* element, data::TemplateData& data, bool strict) {
  // Null data succeeds at once, without the attributes being checked.
  if (data.IsNull()) return Error();
  std::vector<std::string> forms = AttributeForms("with", strict);
  document::Keys keys(forms.begin(), forms.end());
  for (const document::Attribute& attr : document::GetAttributes(element, keys)) {
    auto tokens = TokenizeExpression(attr.value, WithExpressionGrammar());
    if (!tokens.ok()) return tokens.error();
    if (Error e = ValidateWithExpression(*tokens)) {
      return Error::Wrapped("invalid " + Quote(attr.key) + " modifier: " + e.message(), e);
    }
    auto value = variable::ResolveValue((*tokens)[0].raw, data);
    if (!value.ok()) return value.error();
    // Storing before the next attribute is read lets "${b} as c" use an earlier "${a} as b". If a
    // later attribute fails, the bindings made so far stay in `data`.
    data.Put((*tokens)[2].raw, std::move(*value));
  }
  return Error();
}

base::Result<data::TemplateData> ScopedData(const document::Node* element,
                                            const data::TemplateData& data, bool strict) {
  data::TemplateData scoped = data.ShallowClone();
  if (Error e = Bindings(element, scoped, strict)) return e;
  return scoped;
}

}  // namespace quolm::templates::directives
