// The directive interface and the render pipeline: twelve directives run in a fixed order
// over a document's tree, each finding its elements by selector and rewriting them in place.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "data/value.h"
#include "document/node.h"
#include "templates/directives/document.h"

namespace quolm::templates::directives {

using document::Node;

class Directive {
 public:
  virtual ~Directive() = default;
  // The attribute names: the data-qm- forms, followed by the bare qm- forms unless strict.
  virtual std::vector<std::string> Attributes(bool strict) const = 0;
  // The elements of the first pass.
  virtual std::vector<Node*> Elements(Document& document) const = 0;
  // The elements of a further pass; empty for all but the include directive.
  virtual std::vector<Node*> NextElements(Document& document) const { return {}; }
  // Processes one element. `data` is the render's data, `user_data` the data handed unchanged
  // to nested documents; `w` receives diagnostics only.
  virtual base::Error Process(Document& document, Node* element, data::TemplateData& data,
                              data::TemplateData& user_data, std::ostream& w) const = 0;
  virtual std::vector<std::string> Selectors(bool strict) const = 0;
};

// The data-qm- and qm- forms of a directive name ("if" gives data-qm-if, qm-if).
std::vector<std::string> AttributeForms(std::string_view name, bool strict);

// Selectors that find elements carrying one of the provider's attributes that are not
// iteration elements and not inside one.
std::vector<std::string> DefaultDirectiveSelectors(const Directive& provider, bool strict);

// The twelve directives in processing order.
const std::vector<const Directive*>& Pipeline();

// The modifiers an iteration element may carry beside its directive (qm-offset, qm-limit).
inline constexpr std::string_view kIterationModifiers[] = {"offset", "limit"};

// The words of every attribute the directives read, without prefix ("if" for data-qm-if and
// qm-if), the iteration's modifiers included, in processing order.
const std::vector<std::string>& DirectiveWords();
// The words of an older syntax, which the render refuses with an error of its own.
const std::vector<std::string>& LegacyDirectiveWords();

// Renders a document: every directive in order, then the layout serialized. `w` may be null
// (standard output).
base::Result<std::string> Process(Document& document, data::TemplateData& data,
                                  data::TemplateData& user_data, std::ostream* w = nullptr);

// "failed rendering variables in %s:\n%s\n%w": the location, the element as quoted in
// messages, and the cause.
base::Error WrapVariableError(const base::Error& err, std::string_view location,
                              const Node* element);

// A nested document for an iteration item or a block: theme, tidy mode, Markdown settings and
// plugins copied from `outer`, strict mode off.
Document NestedDocument(const Document& outer, Node* layout, bool block_mode);

}  // namespace quolm::templates::directives
