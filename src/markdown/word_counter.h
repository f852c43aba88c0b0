// The word counter: counts the words of a parsed document (text, code), leaving out raw HTML,
// autolinked URLs and emoji, so that templates can show reading times.
#pragma once

#include <cmark-gfm.h>

#include <cstdint>
#include <string_view>

namespace quolm::markdown {

// Number of maximal runs of characters that are not Unicode white space.
int64_t CountWords(std::string_view text);

class WordCounter {
 public:
  // Counts the words of the tree and keeps the total as Count().
  int64_t Transform(cmark_node* root);
  int64_t Count() const { return count_; }

 private:
  int64_t count_ = 0;
};

}  // namespace quolm::markdown
