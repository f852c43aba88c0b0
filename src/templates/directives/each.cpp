/*
 * Expands an iteration element into one rendered copy per selected value. The expression is parsed
 * and resolved once against the surrounding data; then each value gets a clone of the element, its
 * own data and a full run of the directive pipeline over that clone. Finished copies go in front
 * of the original element, which ends up hidden or, in tidy mode, removed. A per-thread depth
 * counter bounds iterations that nest through those inner pipeline runs.
 */
#include "base/text.h"
#include "document/helpers.h"
#include "templates/directives/budget.h"
#include "templates/directives/directives.h"
#include "templates/directives/tokens.h"
#include "templates/directives/with.h"
#include "templates/variable/render.h"

namespace quolm::templates::directives {

using base::Error;
using base::Quote;
using data::Value;

namespace {

// Each level of nested iteration is a nested render on the same thread's stack, and every
// level re-runs the selectors over the remaining subtree. Real templates nest a few levels;
// without a bound, thousands of nested iteration elements would exhaust the stack.
constexpr int kMaxIterationDepth = 100;
// Counted per thread because nested renders share one stack; renders on other threads do not add
// to it.
thread_local int iteration_depth = 0;

// Lowers the depth on every way out of Process, the error returns inside the loop included.
struct DepthGuard {
  DepthGuard() { ++iteration_depth; }
  ~DepthGuard() { --iteration_depth; }
};

std::vector<std::string> OffsetAttributes(bool strict) {
  return AttributeForms(kIterationModifiers[0], strict);
}
std::vector<std::string> LimitAttributes(bool strict) {
  return AttributeForms(kIterationModifiers[1], strict);
}

std::vector<std::string> AllAttributes(bool strict) {
  std::vector<std::string> out;
  for (std::string_view name : {std::string_view("each"), kIterationModifiers[0],
                                kIterationModifiers[1], std::string_view("with")}) {
    for (std::string& form : AttributeForms(name, strict)) out.push_back(std::move(form));
  }
  return out;
}

document::Keys KeysOf(const std::vector<std::string>& names) {
  return document::Keys(names.begin(), names.end());
}

// The count is checked first, so the indexing below stays in range. In "item in ${ items }" the
// tokens are the binding "item", the operator "in" and the variable.
Error ValidateEachExpression(const Tokens& tokens) {
  if (tokens.size() != 3) {
    return Error::New("expected exactly three tokens: binding in ${ variable }");
  }
  const Token& binding = tokens[0];
  if (binding.kind != TokenKind::kLiteral) {
    return Error::New("expected iteration binding as the first token");
  }
  // The name "each" is refused because Process puts its own "each" map into the item data after
  // the binding and would overwrite it.
  if (binding.quoted || !IsBindingName(binding.raw) || binding.raw == "each") {
    return Error::New("invalid iteration binding " + Quote(binding.raw));
  }
  if (!tokens[1].IsOperator() || tokens[1].raw != "in") {
    return Error::New("expected iteration operator as the second token");
  }
  if (!tokens[2].IsVariable()) {
    return Error::New("expected template variable ${ ... } as the third token");
  }
  return Error();
}

struct Iteration {
  std::string binding;
  std::vector<Value> values;
};

base::Result<Iteration> ParseIteration(std::string_view text, const data::TemplateData& data) {
  auto tokens = TokenizeExpression(text, EachExpressionGrammar());
  if (!tokens.ok()) return tokens.error();
  if (Error e = ValidateEachExpression(*tokens)) return e;
  auto value = variable::ResolveValue((*tokens)[2].raw, data);
  if (!value.ok()) return value.error();
  Iteration out{(*tokens)[0].raw, {}};
  // A list gives its values, null gives no iterations, and any other value is iterated once as
  // itself.
  if (value->IsList()) {
    if (value->AsList().items != nullptr) out.values = *value->AsList().items;
  } else if (!value->IsNull()) {
    out.values.push_back(std::move(*value));
  }
  return out;
}

// Overwrites an existing hidden attribute rather than adding a second one with the same key.
void SetHidden(Node* element) {
  for (auto& a : element->mutable_attributes()) {
    if (a.key == "hidden") {
      a.value = "true";
      return;
    }
  }
  element->mutable_attributes().push_back({"", "hidden", "true"});
}

}  // namespace

Error EachDirective::Process(Document& doc, Node* element, data::TemplateData& data,
                             data::TemplateData& user_data, std::ostream& w) const {
  if (element == nullptr || !element->IsElement()) return Error();
  const bool strict = doc.strict_mode;
  const int64_t offset = document::GetAttributeInt(element, KeysOf(OffsetAttributes(strict)));
  const int64_t limit = document::GetAttributeInt(element, KeysOf(LimitAttributes(strict)));

  const std::vector<std::string> forms = Attributes(strict);
  const document::Attribute attr = document::GetAttribute(element, KeysOf(forms));
  auto iteration = ParseIteration(attr.value, data);
  if (!iteration.ok()) {
    return Error::Wrapped("invalid " + Quote(attr.key) + " directive on " +
                              document::ElementString(element) + ": " + iteration.error().message(),
                          iteration.error());
  }
  if (iteration_depth >= kMaxIterationDepth) {
    return Error::New("invalid " + Quote(attr.key) + " directive on " +
                      document::ElementString(element) + ": iterations nested deeper than " +
                      std::to_string(kMaxIterationDepth) + " levels");
  }

  const int64_t total = static_cast<int64_t>(iteration->values.size());
  // With 5 values, offset 2 and limit 2, start is 2, remaining is 3 and count is 2, so the third
  // and fourth values are rendered. An offset of 9 is cut to 5 and leaves nothing; a limit of zero
  // or less means no limit.
  const int64_t start = std::min(offset >= 1 ? offset : 0, total);
  const int64_t remaining = total - start;
  const int64_t count = limit > 0 && limit < remaining ? limit : remaining;

  // Both forms are stripped even in strict mode, because the nested render accepts both: a
  // leftover qm-each would start another iteration on the copy.
  const std::vector<std::string> removed = AllAttributes(false);
  std::vector<std::string> apply_names = AttributeForms("apply", strict);
  for (std::string& form : AttributeForms("with", strict)) apply_names.push_back(std::move(form));

  DepthGuard depth;
  for (int64_t i = start; i < start + count; ++i) {
    if (Error e = CheckRenderBudget(doc, attr.key + "=" + Quote(attr.value))) return e;
    Node* copy = document::CloneElement(*element);
    document::RemoveAttributes(copy, KeysOf(removed));
    // Without an apply attribute of its own, the copy's text and attributes would stay
    // unrendered; the implicit one is removed again so that it never reaches the output.
    const bool implicit_apply = document::GetAttributes(copy, KeysOf(apply_names)).empty();
    if (implicit_apply) copy->mutable_attributes().push_back({"", "data-qm-apply", ""});

    // The binding goes into a clone, so it does not reach the caller's data or the next item.
    data::TemplateData item = data.ShallowClone();
    item.Put(iteration->binding, iteration->values[static_cast<size_t>(i)]);
    data::TemplateData each = data::TemplateData::New();
    // The index is the position in the whole list, counted from 1: with offset 2 the first copy
    // has index 3, while count holds the number of copies.
    each.Put("index", Value(i + 1));
    each.Put("count", Value(count));
    each.Put("total", Value(total));
    item.Put("each", Value(std::move(each)));
    // Runs after the binding and "each" are in place, so the modifier can use both. It reads the
    // original element because the copy has already lost its with attribute.
    if (Error e = Bindings(element, item, strict)) {
      return Error::Wrapped("qm-each: invalid qm-with directive modifier;\n" +
                                document::ElementString(element) + "\n" + e.message(),
                            e);
    }

    Document nested = NestedDocument(doc, copy, false);
    // The copy is the root of its own document and has no iteration ancestor there, so directives
    // that skip iteration content now apply to it. The returned HTML is not needed, as the changed
    // nodes themselves are inserted.
    auto rendered = directives::Process(nested, item, user_data, &w);
    if (!rendered.ok()) return rendered.error();

    if (implicit_apply) document::RemoveAttributes(copy, {"data-qm-apply"});
    // Inserting before the original keeps the copies in list order.
    if (copy->IsElement() && element->parent() != nullptr) {
      element->parent()->InsertBefore(copy, element);
    }
  }

  SetHidden(element);
  document::RemoveAttributes(element, {"data-qm-with", "qm-with"});
  if (doc.tidy_mode) document::RemoveElement(element);
  return Error();
}

}  // namespace quolm::templates::directives
