// The elements of a parsed page listed once, in document order and by tag and attribute name,
// so that the dozens of selector queries of a scrape test only the elements that can match.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document/node.h"
#include "document/selector.h"

namespace quolm::linkmeta {

using document::Node;
using document::SelectorGroup;

// Built by one walk of a tree that nobody edits while the index is in use (it keeps the tree's
// arena alive); then read by any number of threads. Answers are those of the selector engine's own
// queries: each candidate is tested with the engine's matcher, and the lists only rule out elements
// that cannot match the subject of any selector (a type selector needs that tag name, an attribute,
// id or class selector needs an attribute of that name).
class ElementIndex {
 public:
  explicit ElementIndex(const Node* tree);
  ElementIndex(const ElementIndex&) = delete;
  ElementIndex& operator=(const ElementIndex&) = delete;

  const Node* tree() const { return tree_; }

  // The matching elements below `scope` (and `scope` itself first when `include_scope` and it
  // matches), in document order. `scope` is the tree or one of its elements; any other node is
  // queried by walking its subtree.
  std::vector<const Node*> QueryAll(const Node* scope, const SelectorGroup& group,
                                    bool include_scope = false) const;
  // The first of those; null when none.
  const Node* Query(const Node* scope, const SelectorGroup& group) const;

  // With selector texts: every match of every selector, in selector order, then document
  // order. A selector that does not parse empties the whole answer.
  std::vector<const Node*> QueryAll(const Node* scope,
                                    const std::vector<std::string>& selectors) const;

 private:
  struct Entry {
    const Node* node;
    // One past the position of the element's last descendant element.
    uint32_t end;
  };
  // Positions in `elements_` to test for `group` (ascending, no repeats) within [begin, end);
  // false when every element of the range must be tested.
  bool Candidates(const SelectorGroup& group, uint32_t begin, uint32_t end,
                  std::vector<uint32_t>& out) const;
  // The position of an element of the tree in `elements_`; false for any other node.
  bool Find(const Node* node, uint32_t& position) const;
  size_t Slot(const Node* node) const;
  template <typename Callback>
  void ForEachMatch(const Node* scope, const SelectorGroup& group, bool include_scope,
                    Callback visit) const;

  const Node* tree_;
  std::shared_ptr<const document::Arena> arena_;
  std::vector<Entry> elements_;
  // Positions in `elements_` by node address, open addressing: a power-of-two table at most
  // half full, empty slots kEmpty.
  static constexpr uint32_t kEmpty = UINT32_MAX;
  std::vector<uint32_t> slots_;
  int shift_ = 0;
  // Keys in ASCII lower case; positions ascending.
  std::unordered_map<std::string, std::vector<uint32_t>> by_tag_;
  std::unordered_map<std::string, std::vector<uint32_t>> by_attribute_;
};

}  // namespace quolm::linkmeta
