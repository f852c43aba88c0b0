// The search index of a built website: one compact JSON file with each page's title, path,
// headings and plain text, bounded per page, for a search that runs in the reader's browser.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "site/asset.h"

namespace quolm::site {

class Build;

// Bytes per page: long pages are cut (at a character boundary) so the index stays small enough
// to download whole.
struct SearchIndexLimits {
  size_t max_title_bytes = 256;
  size_t max_headings = 32;
  size_t max_heading_bytes = 128;
  size_t max_text_bytes = 4096;
};

struct PageText {
  std::vector<std::string> headings;  // h1 to h6 in document order
  std::string text;                   // every readable text, white space collapsed
};

// The readable text of HTML: tags and comments dropped, character references decoded, white
// space collapsed to single spaces; what a reader never sees as text is left out (the head,
// scripts, styles, templates and the line numbers of code blocks). Block elements separate
// words, inline elements do not. Invalid UTF-8 passes through as it is.
PageText ExtractPageText(std::string_view html, const SearchIndexLimits& limits = {});

// The index file's name in the build directory.
inline constexpr std::string_view kSearchIndexName = "search_index.json";

// Writes the index of the website's pages (not drafts, unlisted or redirect pages) into the
// build directory. A page with invalid UTF-8 is indexed with U+FFFD in its place and a warning.
// A file of the site at the index's path is an error: it is neither overwritten nor replaced.
base::Error WriteSearchIndex(Build& build, const std::vector<Asset>& assets, std::ostream& w);

}  // namespace quolm::site
