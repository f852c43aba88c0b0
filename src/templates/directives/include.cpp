/*
 * Replaces a placeholder element with the markup of a theme resource. The include directive checks
 * the depth and node limits, loads the resource through the theme or the built-in set, forwards
 * the placeholder's attributes and moves the parsed nodes into its place. Includes inside the new
 * markup are left to the pipeline's next pass. The two loading functions are also usable on their
 * own, one for all top-level nodes and one for a single node.
 */
#include "templates/directives/include.h"

#include <algorithm>

#include "base/path.h"
#include "base/text.h"
#include "document/parse.h"
#include "files/files.h"
#include "templates/directives/budget.h"
#include "templates/directives/directives.h"
#include "templates/theme/builtins.h"
#include "templates/theme/theme.h"

namespace quolm::templates::directives {

using base::Error;
using base::Quote;
using document::Attribute;

const Error& ErrInclude() {
  static const Error kErr = Error::New("qm-include error");
  return kErr;
}

const Error& ErrIncludeFragment() {
  static const Error kErr = Error::New("qm-include fragment error");
  return kErr;
}

const document::Keys& ForwardedAttributeSkipKeys() {
  static const document::Keys kKeys{"data-qm-include", "qm-include", "data-qm-block", "qm-block"};
  return kKeys;
}

namespace {

// Without a theme only the built-in set can answer; its "path" for messages is the reference.
base::Result<std::optional<std::vector<Node*>>> BuiltinFragment(std::string_view path,
                                                                const Node* context,
                                                                document::Arena& arena) {
  std::string ref(path);
  std::replace(ref.begin(), ref.end(), '\\', '/');
  // Separators are unified before this check so that both kinds are judged alike. The cleaned path
  // serves as a check only; the lookup uses the reference itself.
  if (auto clean = files::CleanRelativePath(ref); !clean.ok()) return clean.error();
  auto bytes = theme::ReadBuiltinResource(ref);
  if (!bytes.ok()) return bytes.error();
  // An empty optional means that there is no such resource, which differs from a read error and
  // from a resource that parses to no nodes.
  if (!*bytes) return std::optional<std::vector<Node*>>();
  auto nodes = document::ParseFragment(**bytes, context, arena);
  if (!nodes.ok()) return nodes.error();
  return std::optional<std::vector<Node*>>(std::move(*nodes));
}

}  // namespace

base::Result<std::vector<Node*>> IncludeFragments(const Document& doc, const Node& element,
                                                  std::string_view path) {
  // The nodes will stand where the element stands, so its parent decides how they parse: table
  // rows, for example, survive under a tbody but not under a div.
  const Node* context = element.parent();
  auto nodes = doc.theme ? doc.theme->ResourceFragment(path, context, element.arena())
                         : BuiltinFragment(path, context, element.arena());
  if (!nodes.ok()) return Error::Join({ErrIncludeFragment(), nodes.error()});
  if (!*nodes) {
    std::string resource =
        doc.theme ? doc.theme->ResourcePath(path) : theme::WithHTMLExtension(std::string(path));
    return Error::Join(
        {ErrIncludeFragment(), Error::Wrap(base::ErrNotExist(), "open " + resource)});
  }
  return std::move(**nodes);
}

base::Result<Node*> IncludeFragment(const Document& doc, const Node& element,
                                    std::string_view path) {
  auto nodes = IncludeFragments(doc, element, path);
  if (!nodes.ok()) return nodes.error();
  if (nodes->empty()) return element.arena().NewNode(document::NodeType::kError);
  // Whitespace or a comment ahead of the markup is passed over in favour of the first element.
  for (Node* n : *nodes) {
    if (n->IsElement()) return n;
  }
  return nodes->front();
}

Error IncludeDirective::Process(Document& doc, Node* element, data::TemplateData&,
                                data::TemplateData&, std::ostream&) const {
  // Without a parent there is no place to insert the replacement.
  if (element == nullptr || element->parent() == nullptr) return Error();
  Attribute attr = document::GetAttribute(element, {"data-qm-include", "qm-include"});
  auto fail = [&](const Error& cause) {
    Error joined = Error::Join({ErrInclude(), cause});
    return Error::Wrapped("qm-include: error evaluating " + Quote(attr.key) + "=" +
                              Quote(attr.value) + ":\n" + document::ElementString(element) + "\n" +
                              joined.message(),
                          joined);
  };
  // The depth starts at 0 and grows by one after each pass, so a fragment that includes itself
  // expands in 64 passes, at depths 0 to 63, and fails in the next.
  if (doc.include_depth >= kMaxIncludeDepth) {
    return fail(Error::New("fragment " + Quote(attr.value) + " exceeds the include depth of " +
                           std::to_string(kMaxIncludeDepth) +
                           ": it includes itself directly or through other fragments"));
  }
  if (Error e = CheckRenderBudget(doc, attr.key + "=" + Quote(attr.value))) return e;
  auto nodes = IncludeFragments(doc, *element, attr.value);
  if (!nodes.ok()) return fail(nodes.error());
  // The skip keys matter here: an include attribute carried onto the new nodes would be selected
  // again by the next pass.
  document::ForwardAttributes(element, *nodes, {"data-qm-with", "qm-with"},
                              ForwardedAttributeSkipKeys());
  // The parsed nodes are this render's own copies: move them in rather than cloning again.
  Node* parent = element->parent();
  // The placeholder is the anchor for each insertion, which keeps the nodes in order, so it can be
  // detached only afterwards.
  for (Node* n : *nodes) parent->InsertBefore(n, element);
  element->Detach();
  return Error();
}

}  // namespace quolm::templates::directives
