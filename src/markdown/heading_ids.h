// Heading IDs: every heading gets an id, either from its {#id .class name=value} attribute
// block or derived from its text and made unique within the document.
#pragma once

#include <cmark-gfm.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "markdown/cmark_support.h"

namespace quolm::markdown {

// The id a heading's text gives before uniqueness: ASCII letters and digits lower-cased, space,
// tab, line break, '-' and '_' as '-', everything else dropped; "heading" when nothing is left.
std::string HeadingIdBase(std::string_view text);

// The ids used so far in one document.
class HeadingIdRegistry {
 public:
  // `base` when unused, else the first unused of base-1, base-2, ...; records the result.
  std::string Unique(const std::string& base);
  void Use(const std::string& id) { used_.insert(id); }

 private:
  std::set<std::string, std::less<>> used_;
  // The next suffix to try per base, so that many equal headings cost linear time.
  std::map<std::string, int, std::less<>> next_suffix_;
};

// A parsed attribute block.
struct HeadingAttributes {
  std::optional<std::string> id;
  std::vector<std::string> classes;
  std::vector<std::pair<std::string, std::string>> others;  // in written order
};

// Parses "{#id .class name=value name2='quoted value'}"; nullopt when it is not one.
std::optional<HeadingAttributes> ParseHeadingAttributes(std::string_view text);

// Gives every heading of the tree its id and attributes. Headings become blocks whose markup
// carries the attributes, since the library's renderer writes none.
// Inlines dropped with an attribute block go to `removed` rather than being freed, since other
// lists of the same tree may still point at them.
void ApplyHeadingIds(const std::vector<cmark_node*>& headings, std::vector<NodePtr>& removed);

}  // namespace quolm::markdown
