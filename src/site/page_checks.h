// Checks of a loaded page's front matter that guard the build against careless or hostile
// values: tags that would name paths outside the tag directory or multiply the output, and
// draft markers written as words instead of true.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "data/value.h"

namespace quolm::site {

// Each tag of a page becomes a tag page and a feed holding every tagged page, so a page with
// thousands of tags writes gigabytes. Real pages carry a handful.
inline constexpr size_t kMaxPageTags = 1000;

// Fails, naming the page (`page_rel`, relative to the website root) and the tag, when the page
// has more than kMaxPageTags distinct tags or a tag that is not one clean path segment (empty,
// ".", "..", or holding "/" or "\").
base::Error CheckPageTags(std::string_view page_rel, const std::vector<std::string>& tags);

// True for a `draft` value that is not a boolean and does not plainly read as no: any string
// but "", "no", "n", "off", "false" and "0" (in any case), any number but 0, and any list or
// map ([true] among them). Such a page is held back with a warning: publishing a page its
// author meant to keep back cannot be undone.
bool DraftWord(const data::Value& value);

// The 1-based line of the first line of `text` that starts a `key:` entry (YAML, or a quoted
// JSON key); 0 when none does.
int KeyLine(std::string_view text, std::string_view key);

}  // namespace quolm::site
