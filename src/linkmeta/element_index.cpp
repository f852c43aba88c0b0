/*
 * Walks a tree once to number its elements in document order, then answers selector queries from
 * ranges and lists of those numbers. The constructor fills the element array, the tag and
 * attribute lists and a hash table from node address to position. The queries go through
 * ForEachMatch, which turns the scope into a range with Find, narrows it through Candidates where
 * that pays, and leaves the decision to the selector engine's matcher. After construction the
 * methods only read members, so they take no lock.
 */
#include "linkmeta/element_index.h"

#include <algorithm>

#include "base/text.h"
#include "document/match.h"

namespace quolm::linkmeta {

ElementIndex::ElementIndex(const Node* tree) : tree_(tree) {
  if (tree == nullptr) return;
  arena_ = tree->arena().shared_from_this();
  // Document order without recursion. `open` holds the positions of the elements being
  // walked, innermost last; an element's end is known once the walk leaves it.
  std::vector<uint32_t> open;
  // A whole parsed page has at most as many elements as its arena has nodes; the room beyond
  // them is never touched.
  if (tree->parent() == nullptr) elements_.reserve(tree->arena().size());
  const Node* node = tree->first_child();
  while (node != nullptr) {
    if (node->IsElement()) {
      const auto at = static_cast<uint32_t>(elements_.size());
      elements_.push_back({node, 0});
      open.push_back(at);
      by_tag_[base::AsciiLowerCase(node->data())].push_back(at);
      for (const auto& attribute : node->attributes()) {
        if (!attribute.ns.empty()) continue;
        std::vector<uint32_t>& list = by_attribute_[base::AsciiLowerCase(attribute.key)];
        // Positions only grow, so an earlier entry for this same element can only be the last one
        // in the list.
        if (list.empty() || list.back() != at) list.push_back(at);  // repeated attributes
      }
    }
    if (node->first_child() != nullptr) {
      node = node->first_child();
      continue;
    }
    // Climbs until a node has a next sibling, closing each element it leaves. Arriving back at the
    // top node ends the walk.
    while (node != tree) {
      if (node->IsElement()) {
        // Everything numbered since this element was opened lies below it, so the current count is
        // its end. For html holding head (with a title) and body, the positions are 0, 1, 2, 3 and
        // the ends 4, 3, 3, 4.
        elements_[open.back()].end = static_cast<uint32_t>(elements_.size());
        open.pop_back();
      }
      if (node->next_sibling() != nullptr) {
        node = node->next_sibling();
        break;
      }
      node = node->parent();
    }
    if (node == tree) break;
  }
  // With 100 elements the loop stops at 8 bits, giving 256 slots and a shift of 56. Keeping the
  // table at most half full guarantees an empty slot, which is what ends the probing here and in
  // Find.
  int bits = 4;
  while ((size_t{1} << bits) < 2 * elements_.size()) ++bits;
  shift_ = 64 - bits;
  slots_.assign(size_t{1} << bits, kEmpty);
  for (uint32_t at = 0; at < elements_.size(); ++at) {
    size_t slot = Slot(elements_[at].node);
    while (slots_[slot] != kEmpty) slot = (slot + 1) & (slots_.size() - 1);
    slots_[slot] = at;
  }
}

size_t ElementIndex::Slot(const Node* node) const {
  // Fibonacci hashing of the address: its top bits index the table.
  return static_cast<size_t>((reinterpret_cast<uintptr_t>(node) * 0x9E3779B97F4A7C15ULL) >> shift_);
}

bool ElementIndex::Find(const Node* node, uint32_t& position) const {
  // An index made from a null tree has no slots, and probing would read past the empty table.
  if (slots_.empty()) return false;
  for (size_t slot = Slot(node); slots_[slot] != kEmpty; slot = (slot + 1) & (slots_.size() - 1)) {
    if (elements_[slots_[slot]].node == node) {
      position = slots_[slot];
      return true;
    }
  }
  return false;
}

// Picks one list per selector and cuts it to the range by binary search. For "div.note" on a page
// with 400 div elements and 12 elements that have a class attribute, the 12 are taken. A name the
// page lacks gives the empty list, so that selector adds nothing.
bool ElementIndex::Candidates(const SelectorGroup& group, uint32_t begin, uint32_t end,
                              std::vector<uint32_t>& out) const {
  static const std::vector<uint32_t> kNone;
  std::vector<const std::vector<uint32_t>*> lists;
  for (const auto& complex : group.selectors) {
    if (complex.compounds.empty()) return false;
    const auto& subject = complex.compounds.back();
    // Any one requirement of the subject gives a list that holds all its matches: take the
    // shortest.
    const std::vector<uint32_t>* best = nullptr;
    auto consider = [&best](const auto& map, const std::string& key) {
      auto found = map.find(key);
      const std::vector<uint32_t>* list = found != map.end() ? &found->second : &kNone;
      if (best == nullptr || list->size() < best->size()) best = list;
    };
    if (!subject.tag.empty()) consider(by_tag_, base::AsciiLowerCase(subject.tag));
    for (const auto& simple : subject.simple) {
      using Kind = document::SimpleSelector::Kind;
      if (simple.kind == Kind::kId) consider(by_attribute_, "id");
      if (simple.kind == Kind::kClass) consider(by_attribute_, "class");
      if (simple.kind == Kind::kAttribute)
        consider(by_attribute_, base::AsciiLowerCase(simple.name));
    }
    // A subject with no tag, id, class or attribute to look up cannot be narrowed, and one such
    // selector makes the whole group need the full range.
    if (best == nullptr) return false;
    lists.push_back(best);
  }
  for (const std::vector<uint32_t>* list : lists) {
    out.insert(out.end(), std::lower_bound(list->begin(), list->end(), begin),
               std::lower_bound(list->begin(), list->end(), end));
  }
  // Lists joined end to end are out of order and may share elements: 2, 5 and 3, 5 become 2, 3, 5.
  // A single list is already ascending without repeats.
  if (lists.size() > 1) {
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return true;
}

// Calls visit for the matches in document order until it returns false. For an element at position
// p the range is p + 1 up to its end, its descendants only, so the scope itself is tested
// separately and first.
template <typename Callback>
void ElementIndex::ForEachMatch(const Node* scope, const SelectorGroup& group, bool include_scope,
                                Callback visit) const {
  if (scope == nullptr) return;
  uint32_t begin = 0;
  auto end = static_cast<uint32_t>(elements_.size());
  if (scope != tree_) {
    uint32_t at = 0;
    if (!Find(scope, at)) {
      // Not an element of this tree: walk its subtree.
      auto matches =
          include_scope ? document::QueryRoot(scope, group) : document::QueryAll(scope, group);
      for (const Node* match : matches) {
        if (!visit(match)) return;
      }
      return;
    }
    begin = at + 1;
    end = elements_[at].end;
  }
  if (include_scope && document::Matches(*scope, group) && !visit(scope)) return;
  // Few elements (a figure, a paragraph) are tested directly.
  constexpr uint32_t kDirect = 32;
  std::vector<uint32_t> candidates;
  if (end - begin > kDirect && Candidates(group, begin, end, candidates)) {
    for (uint32_t at : candidates) {
      const Node* element = elements_[at].node;
      if (document::Matches(*element, group) && !visit(element)) return;
    }
    return;
  }
  for (uint32_t at = begin; at < end; ++at) {
    const Node* element = elements_[at].node;
    if (document::Matches(*element, group) && !visit(element)) return;
  }
}

std::vector<const Node*> ElementIndex::QueryAll(const Node* scope, const SelectorGroup& group,
                                                bool include_scope) const {
  std::vector<const Node*> out;
  ForEachMatch(scope, group, include_scope, [&out](const Node* match) {
    out.push_back(match);
    return true;
  });
  return out;
}

const Node* ElementIndex::Query(const Node* scope, const SelectorGroup& group) const {
  const Node* first = nullptr;
  ForEachMatch(scope, group, false, [&first](const Node* match) {
    first = match;
    // Stops at the first match, so later elements are not tested.
    return false;
  });
  return first;
}

std::vector<const Node*> ElementIndex::QueryAll(const Node* scope,
                                                const std::vector<std::string>& selectors) const {
  std::vector<const Node*> out;
  if (scope == nullptr) return out;
  for (const std::string& selector : selectors) {
    auto group = document::CompileSelector(selector);
    if (group == nullptr) return {};
    // Results are only appended, so an element that matches two of the selectors appears twice.
    for (const Node* node : QueryAll(scope, *group)) out.push_back(node);
  }
  return out;
}

}  // namespace quolm::linkmeta
