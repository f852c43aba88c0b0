/*
 * Sets an element's attributes from maps in the template data. Process first evaluates each
 * qm-attrs expression and gathers the entries of all the maps in one list, then writes that list
 * onto the element. A bad expression or attribute name therefore fails before any attribute has
 * changed. Directive names and null values are passed over, and when two entries share a name the
 * later one wins.
 */
#include "base/fold.h"
#include "base/text.h"
#include "document/helpers.h"
#include "templates/directives/directives.h"
#include "templates/directives/tokens.h"
#include "templates/variable/render.h"

namespace quolm::templates::directives {

using base::Error;
using base::Quote;
using data::Value;

namespace {

struct Attr {
  std::string key;
  Value value;
};

// Directive attributes set from data would make an element behave as if its author had
// written them; the map may not smuggle directives in: both forms of every directive's
// attributes, the older syntax's included, are refused.
const std::vector<std::string>& ReservedAttributeNames() {
  // Built on the first call and deliberately never freed, so the reference stays valid until the
  // process ends, even during static destruction.
  static const auto* names = [] {
    auto* out = new std::vector<std::string>();
    for (const auto* words : {&DirectiveWords(), &LegacyDirectiveWords()}) {
      for (const std::string& word : *words) {
        for (std::string& form : AttributeForms(word, /*strict=*/false)) {
          out->push_back(std::move(form));
        }
      }
    }
    return out;
  }();
  return *names;
}

// Compares without regard to case, because HTML attribute names are case-insensitive: "QM-IF" is
// refused just as "qm-if" is.
bool IsReservedAttributeName(std::string_view key) {
  for (std::string_view name : ReservedAttributeNames()) {
    if (base::EqualFold(key, name)) return true;
  }
  return false;
}

// The serializer writes attribute names verbatim, so a key holding a quote, '>' or white
// space would break the element's markup or inject new markup. The characters are those the
// HTML tokenizer never reads as part of an attribute name.
bool IsAttributeName(std::string_view key) {
  if (key.empty()) return false;
  // The byte must be unsigned: where char is signed, bytes from 0x80 up would be negative and pass
  // the <= 0x20 test, refusing every non-ASCII name.
  for (unsigned char c : key) {
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '/' ||
        c == '=') {
      return false;
    }
  }
  return true;
}

Error ValidateAttributeMapExpression(const Tokens& tokens) {
  if (tokens.size() != 1 || !tokens[0].IsVariable()) {
    return Error::New("expected exactly one ${ ... } variable");
  }
  return Error();
}

// Appends the entries of the map that the expression names to `out`. Null adds nothing and is no
// error, so an optional map may be absent in value; any other value that isn't a map fails.
Error ParseAttributeMapExpression(std::string_view text, const data::TemplateData& data,
                                  std::vector<Attr>& out) {
  auto tokens = TokenizeExpression(text, AttributeMapExpressionGrammar());
  if (!tokens.ok()) return tokens.error();
  if (Error e = ValidateAttributeMapExpression(*tokens)) return e;
  // Resolves to a typed value rather than rendered text, since the map's entries would be lost in
  // a string.
  auto value = variable::ResolveValue((*tokens)[0].raw, data);
  if (!value.ok()) return value.error();
  if (value->IsNull()) return Error();
  if (!value->IsMap()) return Error::New("expected a string-keyed map");
  for (const auto& [key, v] : value->AsMap().entries()) {
    if (!IsAttributeName(key)) return Error::New("invalid attribute name " + Quote(key));
    out.push_back({key, v});
  }
  return Error();
}

}  // namespace

Error AttributeMapDirective::Process(Document& doc, Node* element, data::TemplateData& data,
                                     data::TemplateData&, std::ostream&) const {
  if (element == nullptr || !element->IsElement()) return Error();
  std::vector<std::string> forms = Attributes(doc.strict_mode);
  document::Keys keys(forms.begin(), forms.end());

  std::vector<Attr> entries;
  for (const document::Attribute& attr : document::GetAttributes(element, keys)) {
    if (Error e = ParseAttributeMapExpression(attr.value, data, entries)) {
      std::string message = Quote(attr.key) + ": " + e.message();
      return Error::Wrapped(
          "invalid attribute map on " + document::ElementString(element) + ": " + message, e);
    }
  }

  auto& attributes = element->mutable_attributes();
  for (const Attr& entry : entries) {
    // A null value leaves an attribute already on the element alone. Given {"class": "b", "id":
    // null}, an element with class="a" id="x" ends with class="b" id="x".
    if (IsReservedAttributeName(entry.key) || entry.value.IsNull()) continue;
    // Measured before the conversion below, so that an oversized value is refused without first
    // building its whole text.
    if (data::TextLongerThan(entry.value, data::kMaxValueTextBytes)) {
      return Error::New("invalid attribute map on " + document::ElementString(element) + ": " +
                        Quote(entry.key) + " takes more than " +
                        std::to_string(data::kMaxValueTextBytes) + " bytes as text");
    }
    std::string text = entry.value.IsString() ? entry.value.AsString() : data::ToText(entry.value);
    auto it = std::find_if(attributes.begin(), attributes.end(), [&](const document::Attribute& a) {
      // Only attributes without a namespace match; a namespaced one with the same key is kept and
      // the new attribute is added beside it.
      return a.ns.empty() && a.key == entry.key;
    });
    if (it != attributes.end()) {
      it->value = std::move(text);
    } else {
      attributes.push_back({"", entry.key, std::move(text)});
    }
  }

  if (doc.tidy_mode) document::RemoveAttributes(element, {"data-qm-attrs", "qm-attrs"});
  return Error();
}

}  // namespace quolm::templates::directives
