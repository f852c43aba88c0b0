/*
 * Decides whether an element matches a compiled selector and walks subtrees to collect the
 * elements that do. A complex selector is tested from its last compound back to its first: the
 * candidate must match the last one, and the combinators then lead to parents or earlier siblings
 * for the rest. One Matcher serves a whole query, so what it remembers about long walks and
 * sibling positions is shared between candidates. Those caches are keyed by node and selector
 * addresses, so neither the tree nor the selector group may change while a Matcher is in use.
 */
#include "document/match.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace quolm::document {

namespace {

using Kind = SimpleSelector::Kind;

// Combinator walks (ancestors for "a b", earlier siblings for "a ~ b") first try this many
// steps directly. Longer walks go through a memo, so that deep trees or long sibling lists
// stay linear instead of quadratic; ordinary templates never reach it.
constexpr int kDirectSteps = 32;
// Sibling positions for the nth-* pseudo-classes are counted directly up to this many
// siblings, and cached per parent beyond.
constexpr int kDirectPositions = 64;

// Folds only A to Z; bytes outside ASCII must be equal as they stand, so accented letters that
// differ in case do not match.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool StartsWith(std::string_view text, std::string_view prefix, bool ignore_case) {
  // The length test must come first, since the text is then cut to the prefix's length and
  // compared as a whole.
  if (text.size() < prefix.size()) return false;
  text = text.substr(0, prefix.size());
  return ignore_case ? EqualsIgnoringAsciiCase(text, prefix) : text == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix, bool ignore_case) {
  if (text.size() < suffix.size()) return false;
  text = text.substr(text.size() - suffix.size());
  return ignore_case ? EqualsIgnoringAsciiCase(text, suffix) : text == suffix;
}

bool Contains(std::string_view text, std::string_view part, bool ignore_case) {
  if (part.size() > text.size()) return false;
  // Tries each start at which the part still fits: for "abcd" and "cd" these are 0, 1 and 2. An
  // empty part would match at once, which is why MatchValue rules it out before calling.
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    std::string_view window = text.substr(i, part.size());
    if (ignore_case ? EqualsIgnoringAsciiCase(window, part) : window == part) return true;
  }
  return false;
}

bool IsAsciiWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool HasWord(std::string_view text, std::string_view word, bool ignore_case) {
  // An empty word never matches, even in an empty text. A word holding white space cannot match
  // either, because the candidates are cut at white space.
  if (word.empty()) return false;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsAsciiWhiteSpace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !IsAsciiWhiteSpace(text[i])) ++i;
    std::string_view candidate = text.substr(start, i - start);
    if (!candidate.empty() &&
        (ignore_case ? EqualsIgnoringAsciiCase(candidate, word) : candidate == word)) {
      return true;
    }
  }
  return false;
}

bool MatchValue(const SimpleSelector& selector, std::string_view value) {
  const std::string& wanted = selector.value;
  bool ignore_case = selector.ignore_case;
  switch (selector.op) {
    case AttributeOperator::kExists:
      return true;
    case AttributeOperator::kEquals:
      return ignore_case ? EqualsIgnoringAsciiCase(value, wanted) : value == wanted;
    case AttributeOperator::kIncludes:
      return HasWord(value, wanted, ignore_case);
    case AttributeOperator::kDashMatch:
      // With "en" wanted, "en" matches here and "en-US" matches below, while "english" fails
      // because the character after the prefix is not a dash.
      if (ignore_case ? EqualsIgnoringAsciiCase(value, wanted) : value == wanted) return true;
      // The size test guards the index that follows it: value[wanted.size()] exists only when the
      // value is longer than the wanted text.
      return value.size() > wanted.size() && value[wanted.size()] == '-' &&
             StartsWith(value, wanted, ignore_case);
    case AttributeOperator::kPrefix:
      // Every text starts with, ends with and contains the empty string, so an empty operand is
      // refused here and in the next two cases instead of matching every value.
      return !wanted.empty() && StartsWith(value, wanted, ignore_case);
    case AttributeOperator::kSuffix:
      return !wanted.empty() && EndsWith(value, wanted, ignore_case);
    case AttributeOperator::kSubstring:
      return !wanted.empty() && Contains(value, wanted, ignore_case);
  }
  return false;
}

bool MatchAttribute(const Node& element, const SimpleSelector& selector) {
  for (const Attribute& attribute : element.attributes()) {
    if (attribute.ns.empty() && EqualsIgnoringAsciiCase(attribute.key, selector.name) &&
        MatchValue(selector, attribute.value)) {
      return true;
    }
  }
  return false;
}

bool MatchClass(const Node& element, std::string_view name) {
  for (const Attribute& attribute : element.attributes()) {
    // The attribute name ignores case but the class itself does not: CLASS="Box" matches .Box and
    // not .box.
    if (attribute.ns.empty() && EqualsIgnoringAsciiCase(attribute.key, "class") &&
        HasWord(attribute.value, name, false)) {
      return true;
    }
  }
  return false;
}

bool MatchId(const Node& element, std::string_view id) {
  for (const Attribute& attribute : element.attributes()) {
    // The whole value is compared without trimming or splitting, so an id of "a b" matches neither
    // a nor b.
    if (attribute.ns.empty() && EqualsIgnoringAsciiCase(attribute.key, "id") &&
        attribute.value == id) {
      return true;
    }
  }
  return false;
}

// Must agree with TypeKey: directly counted positions use this test and cached ones use the key,
// and both have to give the same numbers.
bool SameType(const Node& a, const Node& b) { return a.ns() == b.ns() && a.data() == b.data(); }

bool MatchNth(int64_t a, int64_t b, int64_t position) {
  // Without a step only one position fits. Handling it here also keeps zero out of the division
  // below.
  if (a == 0) return position == b;
  int64_t diff = position - b;
  // Looks for an n >= 0 with a * n + b == position. For 2n+1 at position 3, diff is 2, the
  // quotient 1 and the remainder 0, so it matches. For -n+3, position 2 gives -1 / -1 = 1 and
  // matches, while position 4 gives 1 / -1 = -1 and does not. For 3n+2 at position 1 the quotient
  // -1 / 3 is cut to 0, and it is the remainder -1 that rejects it.
  return diff / a >= 0 && diff % a == 0;
}

bool IsEmpty(const Node& element) {
  for (const Node* child = element.first_child(); child != nullptr; child = child->next_sibling()) {
    if (child->type() == NodeType::kElement) return false;
    // Comments do not count as content, but white space does: <p><!--x--></p> is empty and <p>
    // </p> is not.
    if ((child->type() == NodeType::kText || child->type() == NodeType::kRaw) &&
        !child->data().empty()) {
      return false;
    }
  }
  return true;
}

// The next node after `node` in document order within the subtree of `root` (excluded).
const Node* NextInSubtree(const Node* node, const Node* root) {
  if (node->first_child() != nullptr) return node->first_child();
  while (node != root && node->next_sibling() == nullptr) node = node->parent();
  // Climbing stops at `root`, so the walk ends there even when `root` has siblings of its own.
  return node == root ? nullptr : node->next_sibling();
}

// 1-based positions of an element among its element siblings, counted from the start and
// from the end, overall and among siblings of its type.
struct Positions {
  int64_t index = 0;
  int64_t index_of_type = 0;
  int64_t from_end = 0;
  int64_t from_end_of_type = 0;
};

class Matcher {
 public:
  // `anchor` is the element a :has() argument is evaluated from, null at the top level.
  explicit Matcher(const Node* anchor = nullptr) : anchor_(anchor) {}

  bool MatchGroup(const SelectorGroup& group, const Node& element) {
    if (element.type() != NodeType::kElement) return false;
    for (const ComplexSelector& complex : group.selectors) {
      if (MatchComplex(complex, element)) return true;
    }
    return false;
  }

 private:
  // Identifies one question: does this node, or one further along the walk, match compounds[index]
  // of this selector? `siblings` keeps the two kinds of walk apart, since the same node can be
  // asked about both its ancestors and its earlier siblings.
  struct MemoKey {
    const Node* node;
    const ComplexSelector* selector;
    size_t index;
    bool siblings;
    bool operator==(const MemoKey&) const = default;
  };
  struct MemoHash {
    size_t operator()(const MemoKey& key) const {
      size_t h = std::hash<const void*>{}(key.node);
      h = h * 31 + std::hash<const void*>{}(key.selector);
      // Index and direction share one number: index 3 gives 6 for an ancestor walk and 7 for a
      // sibling walk.
      h = h * 31 + key.index * 2 + (key.siblings ? 1 : 0);
      return h;
    }
  };

  bool MatchComplex(const ComplexSelector& complex, const Node& element) {
    // Relies on the selector having at least one compound, as the index starts at the last one.
    return MatchAt(complex, complex.compounds.size() - 1, element);
  }

  // True when `element` matches compounds[index] and the compounds before it relate to it
  // as the combinators say. Recursion depth is bounded by the selector's length, never by
  // the tree's depth.
  bool MatchAt(const ComplexSelector& complex, size_t index, const Node& element) {
    if (!MatchCompound(complex.compounds[index], element)) return false;
    // All compounds have matched by now. A relative selector must also tie its first compound to
    // the anchor, which can fail here and send a descendant or sibling walk on to its next node.
    if (index == 0)
      return complex.leading == Combinator::kNone || RelatesToAnchor(complex, element);
    // combinators[i] stands between compounds[i] and compounds[i + 1]. For "div > p" the p is
    // tested at index 1, combinators[0] is the child combinator, and the parent is then tested at
    // index 0.
    switch (complex.combinators[index - 1]) {
      case Combinator::kChild: {
        const Node* parent = element.ParentElement();
        return parent != nullptr && MatchAt(complex, index - 1, *parent);
      }
      case Combinator::kAdjacent: {
        const Node* previous = element.PrevElementSibling();
        return previous != nullptr && MatchAt(complex, index - 1, *previous);
      }
      case Combinator::kDescendant:
        // Any ancestor may satisfy the earlier compounds, so a failure at the nearest one must not
        // end the search: in "a > b c" the closest b may have the wrong parent while a b further
        // out has the right one.
        return AnyMatches(complex, index - 1, element.ParentElement(), false);
      case Combinator::kSibling:
        return AnyMatches(complex, index - 1, element.PrevElementSibling(), true);
      case Combinator::kNone:
        return false;
    }
    return false;
  }

  static const Node* Step(const Node* node, bool siblings) {
    return siblings ? node->PrevElementSibling() : node->ParentElement();
  }

  // Whether `start` or a node further along the walk (ancestors, or earlier siblings)
  // matches compounds[index].
  bool AnyMatches(const ComplexSelector& complex, size_t index, const Node* start, bool siblings) {
    int steps = 0;
    for (const Node* node = start; node != nullptr; node = Step(node, siblings)) {
      // The first 32 nodes are tested without touching the map. The 33rd is not tested here but
      // handed over as the start of the remembered walk.
      if (++steps > kDirectSteps) return AnyMatchesMemo(complex, index, node, siblings);
      if (MatchAt(complex, index, *node)) return true;
    }
    return false;
  }

  // As AnyMatches, remembering the answer for every node walked: each of them has the same
  // answer for "this node or one further along matches", until the first match.
  bool AnyMatchesMemo(const ComplexSelector& complex, size_t index, const Node* start,
                      bool siblings) {
    // Local: MatchAt may re-enter this function for an earlier compound.
    std::vector<const Node*> walked;
    bool result = false;
    for (const Node* node = start; node != nullptr; node = Step(node, siblings)) {
      auto found = memo_.find(MemoKey{node, &complex, index, siblings});
      // An earlier walk got this far, and its answer covers the rest of the way, so it also holds
      // for the nodes walked just now.
      if (found != memo_.end()) {
        result = found->second;
        break;
      }
      walked.push_back(node);
      if (MatchAt(complex, index, *node)) {
        result = true;
        break;
      }
    }
    // The walk stopped at the first match, at a known answer or at the end of the chain. In each
    // case the nodes before that point did not match themselves, so they all share this one
    // result.
    for (const Node* node : walked) memo_[MemoKey{node, &complex, index, siblings}] = result;
    return result;
  }

  // For a relative selector of :has(): how the first compound relates to the anchor.
  bool RelatesToAnchor(const ComplexSelector& complex, const Node& element) const {
    // The anchor is compared by address, so an element that merely looks like it does not count.
    switch (complex.leading) {
      case Combinator::kChild:
        return element.parent() == anchor_;
      case Combinator::kDescendant:
        for (const Node* node = element.parent(); node != nullptr; node = node->parent()) {
          if (node == anchor_) return true;
        }
        return false;
      case Combinator::kAdjacent:
        return element.PrevElementSibling() == anchor_;
      case Combinator::kSibling:
        for (const Node* node = element.PrevElementSibling(); node != nullptr;
             node = node->PrevElementSibling()) {
          if (node == anchor_) return true;
        }
        return false;
      case Combinator::kNone:
        return true;
    }
    return false;
  }

  bool MatchCompound(const CompoundSelector& compound, const Node& element) {
    // Needed because MatchHas passes on each node of a subtree, text and comments included,
    // without going through MatchGroup.
    if (element.type() != NodeType::kElement) return false;
    // An empty tag means any element name is accepted.
    if (!compound.tag.empty()) {
      // HTML names ignore case; names in other namespaces, such as linearGradient in SVG, must
      // match exactly.
      bool same = element.ns() == Namespace::kHtml
                      ? EqualsIgnoringAsciiCase(element.data(), compound.tag)
                      : element.data() == compound.tag;
      if (!same) return false;
    }
    for (const SimpleSelector& simple : compound.simple) {
      if (!MatchSimple(simple, element)) return false;
    }
    return true;
  }

  bool MatchSimple(const SimpleSelector& simple, const Node& element) {
    switch (simple.kind) {
      case Kind::kId:
        return MatchId(element, simple.name);
      case Kind::kClass:
        return MatchClass(element, simple.name);
      case Kind::kAttribute:
        return MatchAttribute(element, simple);
      case Kind::kFirstChild:
        return element.PrevElementSibling() == nullptr;
      case Kind::kLastChild:
        return element.NextElementSibling() == nullptr;
      case Kind::kOnlyChild:
        return element.PrevElementSibling() == nullptr && element.NextElementSibling() == nullptr;
      case Kind::kNthChild:
        return MatchNth(simple.a, simple.b, PositionsOf(element).index);
      case Kind::kNthLastChild:
        return MatchNth(simple.a, simple.b, PositionsOf(element).from_end);
      case Kind::kFirstOfType:
        return PositionsOf(element).index_of_type == 1;
      case Kind::kLastOfType:
        return PositionsOf(element).from_end_of_type == 1;
      case Kind::kOnlyOfType: {
        Positions positions = PositionsOf(element);
        return positions.index_of_type == 1 && positions.from_end_of_type == 1;
      }
      case Kind::kNthOfType:
        return MatchNth(simple.a, simple.b, PositionsOf(element).index_of_type);
      case Kind::kNthLastOfType:
        return MatchNth(simple.a, simple.b, PositionsOf(element).from_end_of_type);
      case Kind::kRoot: {
        const Node* parent = element.parent();
        return parent == nullptr || parent->type() == NodeType::kDocument ||
               parent->type() == NodeType::kFragment;
      }
      case Kind::kEmpty:
        return IsEmpty(element);
      case Kind::kNot:
        // The arguments are matched against the same element by the same Matcher, so they use its
        // caches and, inside :has(), its anchor. With no arguments :not() is true and :is() is
        // false.
        for (const ComplexSelector& argument : simple.arguments) {
          if (MatchComplex(argument, element)) return false;
        }
        return true;
      case Kind::kIs:
        for (const ComplexSelector& argument : simple.arguments) {
          if (MatchComplex(argument, element)) return true;
        }
        return false;
      case Kind::kHas:
        return MatchHas(simple, element);
    }
    return false;
  }

  static bool MatchHas(const SimpleSelector& simple, const Node& element) {
    // A nested matcher: its memo answers depend on the anchor.
    Matcher nested(&element);
    for (const ComplexSelector& argument : simple.arguments) {
      // The leading combinator tells where matches can lie. "> b" and a descendant argument stay
      // below the element, while "+ b" and "~ b" begin at its later siblings.
      bool beyond_siblings =
          argument.leading == Combinator::kAdjacent || argument.leading == Combinator::kSibling;
      if (!beyond_siblings) {
        // The whole subtree is searched even for "> b c", because the candidate is c, which may
        // lie deep; MatchComplex then works back to b and checks that its parent is the anchor.
        for (const Node* node = NextInSubtree(&element, &element); node != nullptr;
             node = NextInSubtree(node, &element)) {
          if (nested.MatchComplex(argument, *node)) return true;
        }
        continue;
      }
      for (const Node* sibling = element.NextElementSibling(); sibling != nullptr;
           sibling = sibling->NextElementSibling()) {
        // Subtrees of later siblings are searched too, as "+ b c" asks for a c inside the next
        // sibling. RelatesToAnchor then rejects a b that is not adjacent.
        for (const Node* node = sibling; node != nullptr; node = NextInSubtree(node, sibling)) {
          if (nested.MatchComplex(argument, *node)) return true;
        }
      }
    }
    return false;
  }

  // Counts outwards from the element in both directions and turns to the cache when that takes too
  // many steps. Counting from scratch for each child of a long list would cost quadratic time over
  // a query.
  Positions PositionsOf(const Node& element) {
    Positions positions;
    int steps = 0;
    bool direct = true;
    for (const Node* node = &element; node != nullptr && direct;
         node = node->PrevElementSibling()) {
      // The element itself is step 1, so one at position 64 is still counted in full, while at 65
      // `direct` turns false, both loops end and the partial counts are thrown away.
      direct = ++steps <= kDirectPositions;
      ++positions.index;
      if (SameType(*node, element)) ++positions.index_of_type;
    }
    for (const Node* node = &element; node != nullptr && direct;
         node = node->NextElementSibling()) {
      // The steps of the first loop carry over: an element at position 10 has used 10 of the 128,
      // leaving 118 for this direction, with the element itself counted again.
      direct = ++steps <= 2 * kDirectPositions;
      ++positions.from_end;
      if (SameType(*node, element)) ++positions.from_end_of_type;
    }
    if (direct) return positions;
    auto found = positions_.find(&element);
    if (found == positions_.end()) {
      // Fills in entries for all element siblings at once, so the next long count under this
      // parent is one lookup. The element is among them, which makes the second find succeed.
      CachePositions(element.parent(), element);
      found = positions_.find(&element);
    }
    return found->second;
  }

  // Numbers every element child of `parent` (or the chain of `element`'s siblings when it
  // has no parent) in two passes.
  void CachePositions(const Node* parent, const Node& element) {
    const Node* first = parent != nullptr ? parent->first_child() : &element;
    if (parent == nullptr) {
      while (first->prev_sibling() != nullptr) first = first->prev_sibling();
    }
    // Holds a running count for each type. For the children p, div, p the second p gets index 3
    // and index_of_type 2, then from_end 1 and from_end_of_type 1 in the backward pass.
    std::unordered_map<std::string, int64_t> of_type;
    int64_t index = 0;
    const Node* last = nullptr;
    for (const Node* node = first; node != nullptr; node = node->next_sibling()) {
      // Text and comments between the elements take no position.
      if (node->type() != NodeType::kElement) continue;
      Positions& positions = positions_[node];
      positions.index = ++index;
      positions.index_of_type = ++of_type[TypeKey(*node)];
      last = node;
    }
    // The counts start over for the pass from the end.
    of_type.clear();
    index = 0;
    for (const Node* node = last; node != nullptr; node = node->prev_sibling()) {
      if (node->type() != NodeType::kElement) continue;
      // Finds the entry made by the forward pass and fills in its other half.
      Positions& positions = positions_[node];
      positions.from_end = ++index;
      positions.from_end_of_type = ++of_type[TypeKey(*node)];
    }
  }

  static std::string TypeKey(const Node& node) {
    // The namespace takes exactly one byte in front of the name, so an SVG a and an HTML a are
    // counted separately.
    return std::string(1, static_cast<char>(node.ns())) + node.data();
  }

  const Node* anchor_;
  // Holds the selector's address, so the selector group has to outlive the Matcher.
  std::unordered_map<MemoKey, bool, MemoHash> memo_;
  // Filled one sibling list at a time, and only for lists too long to count directly. An entry
  // stays right as long as no sibling is added, moved or removed.
  std::unordered_map<const Node*, Positions> positions_;
};

// Puts the texts side by side as alternatives: {"a", "b > c"} becomes "a, b > c".
std::string JoinSelectors(const std::vector<std::string>& selectors) {
  std::string joined;
  for (size_t i = 0; i < selectors.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += selectors[i];
  }
  return joined;
}

// Visits `node`'s descendants in document order, or `node` and its descendants, until
// `visit` returns false.
template <typename Visit>
void Collect(const Node* node, const SelectorGroup& group, bool include_root, bool first_only,
             Visit visit) {
  if (node == nullptr) return;
  // One Matcher for the whole walk: what it learns at one candidate about a long ancestor chain or
  // sibling list is reused at the next.
  Matcher matcher;
  const Node* current = include_root ? node : NextInSubtree(node, node);
  // `node` bounds which elements are reported, not what the combinators may look at: "a b" finds a
  // b below `node` even when the a is above it.
  for (; current != nullptr; current = NextInSubtree(current, node)) {
    if (current->type() == NodeType::kElement && matcher.MatchGroup(group, *current)) {
      visit(const_cast<Node*>(current));
      // `first_only` is what ends the walk early; the value `visit` returns is not looked at.
      if (first_only) return;
    }
  }
}

}  // namespace

bool Matches(const Node& element, const SelectorGroup& group) {
  // Starts with empty caches on each call, so testing many elements one by one shares nothing
  // between them, unlike QueryAll.
  return Matcher().MatchGroup(group, element);
}

bool Matches(const Node& element, std::string_view selector) {
  // `group` is held until the match is done, since the Matcher keeps pointers into it.
  auto group = CompileSelector(selector);
  return group != nullptr && Matches(element, *group);
}

Node* Query(const Node* node, const SelectorGroup& group) {
  Node* found = nullptr;
  Collect(node, group, false, true, [&found](Node* match) { found = match; });
  return found;
}

std::vector<Node*> QueryAll(const Node* node, const SelectorGroup& group) {
  std::vector<Node*> found;
  Collect(node, group, false, false, [&found](Node* match) { found.push_back(match); });
  return found;
}

std::vector<Node*> QueryRoot(const Node* node, const SelectorGroup& group) {
  std::vector<Node*> found;
  Collect(node, group, true, false, [&found](Node* match) { found.push_back(match); });
  return found;
}

Node* Query(const Node* node, const std::vector<std::string>& selectors) {
  auto group = CompileSelector(JoinSelectors(selectors));
  return group == nullptr ? nullptr : Query(node, *group);
}

std::vector<Node*> QueryAll(const Node* node, const std::vector<std::string>& selectors) {
  auto group = CompileSelector(JoinSelectors(selectors));
  return group == nullptr ? std::vector<Node*>() : QueryAll(node, *group);
}

std::vector<Node*> QueryRoot(const Node* node, const std::vector<std::string>& selectors) {
  auto group = CompileSelector(JoinSelectors(selectors));
  return group == nullptr ? std::vector<Node*>() : QueryRoot(node, *group);
}

}  // namespace quolm::document
