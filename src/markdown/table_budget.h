// A bound on the work of the Markdown table extension. The table parser as built here spends
// time quadratic in the cells of a row (it appends each cell by walking the row's list, and the
// HTML renderer finds each cell's column by counting from the row's start), and re-reads the
// whole paragraph above every line that looks like a delimiter row; a 560 KB row of 40,000
// cells took 22 s. The document is measured before parsing and refused past the budget.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace quolm::markdown {

// Steps the table extension may take per document: some tenths of a second. A 20-column table
// of 10,000 rows needs about 12 million; a row needs (its cells)², plus (the table's columns)².
inline constexpr int64_t kMaxTableWork = 100'000'000;

// Estimates the table extension's steps for `markdown` from above, counting every line that
// could be a delimiter row (only "|", "-", ":", white space and container markers, with a "-")
// as opening a table whose rows run to the next blank line, and as continuing the paragraph
// above it. Past kMaxTableWork it fails with
// "markdown: tables too large to convert at line N: ...", N being the line where it passes.
base::Error CheckTableWork(std::string_view markdown);

}  // namespace quolm::markdown
