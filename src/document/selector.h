// CSS selectors used by templates: parsing selector groups (CSS Selectors level 3, plus
// selector lists inside :not(), :is() and relative selectors in :has()) into a compiled form,
// with a process-wide cache so that each selector text is parsed once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quolm::document {

enum class Combinator : uint8_t {
  kNone,
  kDescendant,  // "a b"
  kChild,       // "a > b"
  kAdjacent,    // "a + b"
  kSibling,     // "a ~ b"
};

enum class AttributeOperator : uint8_t {
  kExists,     // [a]
  kEquals,     // [a=v]
  kIncludes,   // [a~=v]: one of the white-space separated words
  kDashMatch,  // [a|=v]: v or v followed by "-"
  kPrefix,     // [a^=v]
  kSuffix,     // [a$=v]
  kSubstring,  // [a*=v]
};

struct ComplexSelector;

struct SimpleSelector {
  enum class Kind : uint8_t {
    kId,
    kClass,
    kAttribute,
    kFirstChild,
    kLastChild,
    kOnlyChild,
    kNthChild,
    kNthLastChild,
    kFirstOfType,
    kLastOfType,
    kOnlyOfType,
    kNthOfType,
    kNthLastOfType,
    kRoot,
    kEmpty,
    kNot,  // none of `arguments` matches
    kIs,   // any of `arguments` matches (:is, :where, :matches)
    kHas,  // any relative selector of `arguments` matches from this element
  };
  Kind kind = Kind::kId;
  // The id, the class, or the attribute name (lower case: attribute names match without
  // regard to ASCII case, as HTML attribute names do).
  std::string name;
  std::string value;
  AttributeOperator op = AttributeOperator::kExists;
  // The `i` flag of an attribute selector: the value compares ignoring ASCII case.
  bool ignore_case = false;
  // An+B of the nth-* pseudo-classes.
  int64_t a = 0;
  int64_t b = 0;
  std::vector<ComplexSelector> arguments;
};

struct CompoundSelector {
  // The type selector as written; empty for "*" or none. HTML elements compare ignoring ASCII
  // case, foreign (SVG, MathML) elements exactly.
  std::string tag;
  std::vector<SimpleSelector> simple;
};

struct ComplexSelector {
  // compounds[i] relates to compounds[i + 1] by combinators[i]; the last compound is the
  // subject.
  std::vector<CompoundSelector> compounds;
  std::vector<Combinator> combinators;
  // For the relative selectors of :has(): how compounds[0] relates to the :has() element.
  Combinator leading = Combinator::kNone;
};

struct SelectorGroup {
  std::vector<ComplexSelector> selectors;
  // True when some selector uses :has() (matching then looks at descendants too).
  bool uses_has = false;
};

// Parses a selector group ("a, b > c"); the error says what is wrong and where.
base::Result<std::shared_ptr<const SelectorGroup>> ParseSelectorGroup(std::string_view text);

// The compiled form of `text` from the process-wide cache (thread-safe); null when the text is
// not a valid selector group. Invalid texts are cached too, so they are not re-parsed.
std::shared_ptr<const SelectorGroup> CompileSelector(std::string_view text);

}  // namespace quolm::document
