#include "markdown/table_budget.h"

#include <algorithm>
#include <string>

namespace quolm::markdown {

namespace {

struct Estimate {
  int64_t work = 0;
  int64_t line = 0;  // 1-based line where the work passed the limit; 0 when it did not
};

bool Blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\v\f") == std::string_view::npos;
}

// Delimiter rows hold "|", "-", ":" and white space; quoting and list markers may precede them.
bool DelimiterLike(std::string_view line) {
  return line.find('-') != std::string_view::npos &&
         line.find_first_not_of(" \t\r\v\f|:->*+.)0123456789") == std::string_view::npos;
}

Estimate Run(std::string_view markdown, int64_t limit) {
  Estimate e;
  int64_t paragraph_bytes = 0;
  int64_t columns = 0;  // of the table being read; 0 outside tables
  int64_t line_number = 0;
  size_t pos = 0;
  while (pos < markdown.size()) {
    size_t end = markdown.find('\n', pos);
    if (end == std::string_view::npos) end = markdown.size();
    std::string_view line = markdown.substr(pos, end - pos);
    pos = end + 1;
    ++line_number;
    if (Blank(line)) {
      paragraph_bytes = 0;
      columns = 0;
      continue;
    }
    const int64_t cells = static_cast<int64_t>(std::count(line.begin(), line.end(), '|')) + 1;
    if (columns > 0) {
      // Each row is split twice (once to see that it continues the table), its cells appended
      // one list walk each, padded to the table's columns and rendered by counting columns.
      e.work += 2 * cells * cells + columns * columns;
    }
    if (DelimiterLike(line)) {
      // The paragraph above is split again as the candidate header row. When its cells do not
      // match, the paragraph goes on and the next such line splits it again; whether they
      // match is not decided here, so every such line is charged for both.
      e.work += paragraph_bytes + cells * cells;
      if (paragraph_bytes > 0 && columns == 0) columns = cells;
    }
    paragraph_bytes += static_cast<int64_t>(line.size()) + 1;
    if (e.work > limit) {
      e.line = line_number;
      return e;
    }
  }
  return e;
}

}  // namespace

base::Error CheckTableWork(std::string_view markdown) {
  Estimate e = Run(markdown, kMaxTableWork);
  if (e.line == 0) return base::Error();
  return base::Error::New("markdown: tables too large to convert at line " +
                          std::to_string(e.line) + ": rows cost their cells squared, and " +
                          "the document passes the limit of " + std::to_string(kMaxTableWork) +
                          " steps (split wide tables, or escape stray \"|\" characters)");
}

}  // namespace quolm::markdown
