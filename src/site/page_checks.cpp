/*
 * Checks values read from a page file: whether its tags are usable, whether a draft value that is
 * no boolean holds the page back, and on which line a key stands. The functions share no state;
 * LoadPage calls them after parsing, and only the tag check makes it fail.
 */
#include "site/page_checks.h"

#include <set>

#include "base/fold.h"
#include "base/space.h"
#include "base/text.h"

namespace quolm::site {

namespace {

bool CleanSegment(std::string_view tag) {
  return !tag.empty() && tag != "." && tag != ".." &&
         tag.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace

// Stops at the first bad tag. The limit counts tags without regard to ASCII case, so "Go", "go"
// and "web" count as two.
base::Error CheckPageTags(std::string_view page_rel, const std::vector<std::string>& tags) {
  std::set<std::string> distinct;
  for (const std::string& tag : tags) {
    if (!CleanSegment(tag)) {
      return base::Error::New("page " + base::Quote(page_rel) + ": tag " + base::Quote(tag) +
                              " is not a valid tag name (it must be one path segment)");
    }
    distinct.insert(base::AsciiLowerCase(tag));
  }
  if (distinct.size() > kMaxPageTags) {
    return base::Error::New("page " + base::Quote(page_rel) + " has " +
                            std::to_string(distinct.size()) + " tags, more than the limit of " +
                            std::to_string(kMaxPageTags));
  }
  return base::Error();
}

bool DraftWord(const data::Value& value) {
  // Booleans are left to Page::Parse, which has read them already.
  if (value.IsNull() || value.IsBool()) return false;
  if (value.IsString()) {
    const std::string word = base::AsciiLowerCase(base::TrimSpace(value.AsString()));
    return !(word.empty() || word == "no" || word == "n" || word == "off" || word == "false" ||
             word == "0");
  }
  if (value.IsInt()) return value.AsInt() != 0;
  if (value.IsFloat()) return value.AsFloat() != 0.0;
  // A list, a map or anything else: what the author meant cannot be told.
  return true;
}

// Counts lines from 1 and returns 0 when the key is not found. It sees only the first key of a
// line, at any indentation.
int KeyLine(std::string_view text, std::string_view key) {
  int line = 1;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(pos, end - pos);
    size_t i = l.find_first_not_of(" \t{,");
    if (i != std::string_view::npos) {
      l.remove_prefix(i);
      bool quoted = !l.empty() && l.front() == '"';
      if (quoted) l.remove_prefix(1);
      if (l.substr(0, key.size()) == key) {
        l.remove_prefix(key.size());
        if (quoted && !l.empty() && l.front() == '"') l.remove_prefix(1);
        size_t colon = l.find_first_not_of(" \t");
        // The colon must follow the whole key: "drafts: x" leaves "s: x" after "draft" and does
        // not match, while "\"draft\" : 1" does.
        if (colon != std::string_view::npos && l[colon] == ':') return line;
      }
    }
    if (end == text.size()) break;
    pos = end + 1;
    ++line;
  }
  return 0;
}

}  // namespace quolm::site
