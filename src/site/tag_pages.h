// Tag pages, a stage of every build: one page per tag of the build's pages, with a feed of the
// pages that carry it, at the website's tag path and with its tag layout.
#pragma once

#include <ostream>

#include "base/error.h"

namespace quolm::site {

class Build;

// Counts the tags of the build's pages and adds their pages (an existing page at a tag's path
// gets the tag's feed instead).
base::Error LoadTagPages(Build& build, std::ostream& w);

}  // namespace quolm::site
