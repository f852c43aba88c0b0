/*
 * Inserts the default fragments into a layout, slot by slot, at the place given by the slot's
 * selector and mode. A selector without a match or a missing fragment skips the slot, while a read
 * or parse error ends the pass and leaves the slots already inserted in the tree.
 */
#include "templates/theme/builtins.h"

#include "document/match.h"
#include "document/parse.h"
#include "templates/directives/directives.h"
#include "templates/directives/include.h"
#include "templates/theme/theme.h"

namespace quolm::templates::directives {

using base::Error;

namespace {

// The slot's markup parsed in `context`; nullopt when the fragment is missing.
base::Result<std::optional<std::vector<Node*>>> ResolveBuiltinFragment(const Document& doc,
                                                                       std::string_view ref,
                                                                       const Node* context,
                                                                       document::Arena& arena) {
  if (doc.theme) return doc.theme->ResourceFragment(ref, context, arena);
  auto bytes = theme::ReadBuiltinResource(ref);
  if (!bytes.ok()) return bytes.error();
  // An empty resource counts as missing, so it adds nothing.
  if (!*bytes || (*bytes)->empty()) return std::optional<std::vector<Node*>>();
  auto nodes = document::ParseFragment(**bytes, context, arena);
  if (!nodes.ok()) return nodes.error();
  return std::optional<std::vector<Node*>>(std::move(*nodes));
}

}  // namespace

Error IncludeBuiltinSlot(const Document& doc, const theme::Builtin& slot) {
  Node* target = document::Query(doc.layout, std::vector<std::string>{slot.selector});
  if (target == nullptr) return Error();
  bool beside = slot.mode == "before" || slot.mode == "after";
  Node* parent = target->parent();
  if (beside && parent == nullptr) return Error();
  // HTML parses differently by context, so the fragment is parsed for the node that will be its
  // parent: the target for append and prepend, the target's parent for before and after.
  auto nodes =
      ResolveBuiltinFragment(doc, slot.fragment, beside ? parent : target, target->arena());
  if (!nodes.ok()) return nodes.error();
  if (!*nodes) return Error();
  if (slot.mode == "append") {
    for (Node* n : **nodes) target->AppendChild(n);
  } else if (slot.mode == "prepend") {
    // The anchor is fixed before the loop to keep the fragment's order: inserting A, then B,
    // before the old first child gives A, B, first.
    Node* first = target->first_child();
    for (Node* n : **nodes) target->InsertBefore(n, first);
  } else if (slot.mode == "before") {
    for (Node* n : **nodes) parent->InsertBefore(n, target);
  } else if (slot.mode == "after") {
    // Taken once: reading the next sibling anew for B would find A and give B, A.
    Node* next = target->next_sibling();
    for (Node* n : **nodes) parent->InsertBefore(n, next);
  }
  return Error();
}

Error BuiltinsDirective::Process(Document& doc, Node*, data::TemplateData&, data::TemplateData&,
                                 std::ostream&) const {
  // Without this, a nested block render would match the slots against the block's own tree.
  if (doc.block_mode) return Error();
  for (const theme::Builtin& slot : theme::DefaultBuiltins()) {
    if (Error err = IncludeBuiltinSlot(doc, slot)) return err;
  }
  return Error();
}

}  // namespace quolm::templates::directives
