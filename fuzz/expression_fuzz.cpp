// Fuzzes expression text: the variable scanner and evaluator (both syntaxes, typed variables,
// variables rendered into HTML nodes) over fixed template data, and the tokenizer of
// directive attribute values in each directive's grammar, whose variable tokens are then
// resolved as the directives resolve them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/json.h"
#include "data/value.h"
#include "data/yaml.h"
#include "document/node.h"
#include "document/serialize.h"
#include "fuzz/fuzz_check.h"
#include "templates/directives/tokens.h"
#include "templates/variable/expression.h"
#include "templates/variable/functions.h"
#include "templates/variable/render.h"

namespace {

namespace data = quolm::data;
namespace directives = quolm::templates::directives;
namespace document = quolm::document;
namespace variable = quolm::templates::variable;
using data::Value;

// Data with every kind of value a key path can step through: nested maps, lists (by
// position), a map with non-string keys, strings that need escaping, floats that JSON cannot
// hold, empty values.
constexpr std::string_view kData = R"(
page:
  title: World
  empty: ""
  n: 3
  f: 2.5
  big: 1.0e300
  inf: .inf
  nan: .nan
  "yes": true
  tags: [a, b, "<x>"]
  meta: {z: 1, a: "<x>&\"", "dotted.key": v}
  nested: [[1, 2], {k: [true, null]}]
  numbers: {1: one, 2.5: two, true: three}
  nothing: null
  list_of_empty: []
a: ""
b: bee
x: 1
"ü": unicode
)";

const data::TemplateData& TheData() {
  static const data::TemplateData* data = [] {
    auto parsed = data::UnmarshalYAML(kData);
    QUOLM_FUZZ_CHECK(parsed.ok());
    return new data::TemplateData(*parsed);
  }();
  return *data;
}

// Functions of every outcome: a value, an error, nothing, and values of other kinds (lists,
// non-finite floats) that rendering must encode.
const variable::FuncMap& TheFunctions() {
  static const variable::FuncMap* functions = new variable::FuncMap{
      {"upper",
       [](std::span<const Value> args) -> quolm::base::Result<Value> {
         std::string s = !args.empty() && args[0].IsString() ? args[0].AsString() : "?";
         for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
         return Value(s);
       }},
      {"fail",
       [](std::span<const Value>) -> quolm::base::Result<Value> {
         return quolm::base::Error::New("boom");
       }},
      {"nothing", [](std::span<const Value>) -> quolm::base::Result<Value> { return Value(); }},
      {"list",
       [](std::span<const Value> args) -> quolm::base::Result<Value> {
         return Value::List(data::ListKind::kGeneric, std::vector<Value>(args.begin(), args.end()));
       }},
  };
  return *functions;
}

void FuzzVariables(std::string_view text) {
  const data::TemplateData& data = TheData();
  variable::FunctionTables tables{&variable::TextFunctions(), &TheFunctions()};
  for (int syntax : {variable::kDefaultSyntax, variable::kCSSSyntax}) {
    auto out = variable::RenderString(text, data, syntax, tables);
    if (!out.ok()) {
      QUOLM_FUZZ_CHECK(!out.error().message().empty());
      continue;
    }
    // Text without a variable of the syntax is copied unchanged.
    std::string_view start = syntax == variable::kDefaultSyntax ? "${" : "--qm-var(";
    if (text.find(start) == std::string_view::npos) QUOLM_FUZZ_CHECK(*out == text);
  }

  // A typed variable that resolves renders as its value's text: both read the same variable
  // through different entry points.
  auto typed = variable::ResolveValue(text, data);
  if (typed.ok() && !variable::IsMissing(*typed)) {
    auto rendered = variable::RenderString(text, data, variable::kDefaultSyntax);
    quolm::base::Result<std::string> json =
        typed->IsString() ? quolm::base::Result<std::string>(typed->AsString())
                          : data::EncodeJSON(*typed);
    QUOLM_FUZZ_CHECK(rendered.ok() == json.ok());
    if (json.ok()) QUOLM_FUZZ_CHECK(*rendered == *json);
  }

  // Every variable start, whether or not the whole text parses.
  for (size_t at = text.find("${"); at != std::string_view::npos; at = text.find("${", at + 1)) {
    auto scanned = variable::ScanVariable(text, at);
    if (!scanned.ok()) continue;
    QUOLM_FUZZ_CHECK(scanned->end > at && scanned->end <= text.size());
    QUOLM_FUZZ_CHECK(scanned->body.data() >= text.data() &&
                     scanned->body.data() + scanned->body.size() <= text.data() + text.size());
  }

  auto arena = document::Arena::Create();
  document::Node* parent = arena->NewElement("div");
  auto nodes = variable::RenderNodes(text, data, *parent, tables);
  if (nodes.ok()) document::HTML(*nodes);
}

const directives::ExpressionGrammar* const kGrammars[] = {
    &directives::AttributeMapExpressionGrammar(), &directives::BaseExpressionGrammar(),
    &directives::ConditionalExpressionGrammar(),  &directives::DebugExpressionGrammar(),
    &directives::EachExpressionGrammar(),         &directives::WithExpressionGrammar(),
    &directives::PipeExpressionGrammar(),
};

void FuzzTokens(std::string_view text) {
  for (const directives::ExpressionGrammar* grammar : kGrammars) {
    auto tokens = directives::TokenizeExpression(text, *grammar);
    if (!tokens.ok()) continue;
    size_t previous_end = 0;
    for (const directives::Token& token : *tokens) {
      // Tokens are non-empty, in order, and their raw text is the source between their bounds.
      QUOLM_FUZZ_CHECK(token.start >= previous_end && token.start < token.end);
      QUOLM_FUZZ_CHECK(token.end <= text.size());
      QUOLM_FUZZ_CHECK(token.raw == text.substr(token.start, token.end - token.start));
      previous_end = token.end;
      token.Unquoted();
      if (token.IsVariable()) {
        variable::ResolveValue(token.raw, TheData());
        variable::RenderString(token.raw, TheData(), variable::kDefaultSyntax);
      }
    }
    tokens->Expression();
    tokens->ContainsVariable();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  FuzzVariables(text);
  FuzzTokens(text);
  return 0;
}
