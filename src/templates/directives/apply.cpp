#include <algorithm>

#include "base/text.h"
#include "document/helpers.h"
#include "templates/directives/directive.h"
#include "templates/directives/directives.h"
#include "templates/directives/with.h"
#include "templates/variable/render.h"

namespace quolm::templates::directives {

using base::Error;
using data::Value;
using document::Attribute;

namespace {

bool ContainsSyntaxMarker(std::string_view text, int syntax) {
  return text.find(syntax == variable::kCSSSyntax ? "--qm-var(" : "${") != std::string_view::npos;
}

// The functions of element text: `text` and a `markdown` that renders in the context of this
// element, so that the Markdown's block structure is parsed where it will be inserted.
variable::FuncMap ElementTextFunctions(const Document& doc, Node* element) {
  variable::FuncMap table = variable::TextFunctions();
  auto config = doc.markdown_config;
  table.emplace("markdown", [element, config](std::span<const Value> args) -> base::Result<Value> {
    Value v = args.empty() ? Value() : args[0];
    auto nodes = MarkdownContent(*element, config, v);
    if (!nodes.ok()) return nodes.error();
    auto html = document::NodesToHTMLString(*nodes);
    if (!html.ok()) return html.error();
    return Value(std::move(*html));
  });
  return table;
}

}  // namespace

Error ApplyDirective::Process(Document& doc, Node* element, data::TemplateData& data,
                              data::TemplateData&, std::ostream&) const {
  if (element == nullptr || !element->IsElement()) return Error();

  auto scoped = ScopedData(element, data, doc.strict_mode);
  if (!scoped.ok()) {
    return Error::Wrapped("qm-apply: invalid qm-with directive modifier;\n" +
                              document::ElementString(element) + "\n" + scoped.error().message(),
                          scoped.error());
  }
  const variable::FunctionTables plugins{doc.plugins.get()};

  // The attributes of qm-attrs and qm-base hold expressions their own directives resolve as
  // typed values; rendering them here to text would break those directives.
  std::vector<std::string> skipped = Attributes(doc.strict_mode);
  for (const char* name : {"data-qm-attrs", "qm-attrs", "data-qm-base", "qm-base"}) {
    skipped.emplace_back(name);
  }
  for (Attribute& attr : element->mutable_attributes()) {
    if (std::find(skipped.begin(), skipped.end(), attr.key) != skipped.end()) continue;
    int syntax = attr.key == "style" ? variable::kCSSSyntax : variable::kDefaultSyntax;
    if (!ContainsSyntaxMarker(attr.value, syntax)) continue;
    auto rendered = variable::RenderString(attr.value, *scoped, syntax, plugins);
    // Outside tidy mode a failed condition hides its element and leaves the condition on
    // it; a condition whose variable is absent is exactly why the element is hidden, so its
    // text stays as written instead of failing the whole page.
    if (!rendered.ok() && !doc.tidy_mode && (attr.key == "qm-if" || attr.key == "data-qm-if") &&
        rendered.error().Is(variable::ErrMissingValue())) {
      continue;
    }
    if (!rendered.ok()) {
      return WrapVariableError(rendered.error(), "attribute " + base::Quote(attr.key), element);
    }
    attr.value = std::move(*rendered);
  }

  if (element->data() == "style") {
    for (Node* child = element->first_child(); child != nullptr; child = child->next_sibling()) {
      if (child->type() != document::NodeType::kText) continue;
      if (!ContainsSyntaxMarker(child->data(), variable::kCSSSyntax)) continue;
      auto rendered = variable::RenderString(child->data(), *scoped, variable::kCSSSyntax, plugins);
      if (!rendered.ok()) {
        return WrapVariableError(rendered.error(), "<style> text content", element);
      }
      child->set_data(std::move(*rendered));
    }
  } else {
    std::vector<Node*> texts;
    for (Node* child = element->first_child(); child != nullptr; child = child->next_sibling()) {
      if (child->type() == document::NodeType::kText) texts.push_back(child);
    }
    variable::FuncMap element_functions;
    bool have_functions = false;
    for (Node* text : texts) {
      if (!ContainsSyntaxMarker(text->data(), variable::kDefaultSyntax)) continue;
      if (!have_functions) {
        element_functions = ElementTextFunctions(doc, element);
        have_functions = true;
      }
      const variable::FunctionTables tables{doc.plugins.get(), &element_functions};
      auto nodes = variable::RenderNodes(text->data(), *scoped, *element, tables);
      if (!nodes.ok()) return WrapVariableError(nodes.error(), "element text content", element);
      for (Node* n : *nodes) element->InsertBefore(n, text);
      text->Detach();
    }
  }

  document::RemoveAttributes(element, {"data-qm-with", "qm-with"});
  if (doc.tidy_mode) {
    document::RemoveAttributes(element, {"data-qm-apply", "data-qm-with", "qm-apply", "qm-with"});
  }
  return Error();
}

}  // namespace quolm::templates::directives
