// The estimate of the table extension's work that refuses documents it would choke on.
#include "markdown/table_budget.h"

#include <gtest/gtest.h>

#include <string>

namespace quolm::markdown {
namespace {

std::string Repeat(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

std::string Table(int columns, int rows, const std::string& prefix = "") {
  std::string out =
      prefix + Repeat("| h ", columns) + "|\n" + prefix + Repeat("|---", columns) + "|\n";
  for (int r = 0; r < rows; ++r) out += prefix + Repeat("| c ", columns) + "|\n";
  return out;
}

TEST(TableWork, AcceptsRealTablesAndTextWithPipes) {
  for (const std::string& doc :
       {Table(20, 10000), Table(200, 100), Table(3, 3, "> "), Table(3, 3, "- "),
        Repeat("a | b | c\n", 1000), std::string("---\n") + Repeat("text\n", 100000)}) {
    EXPECT_FALSE(CheckTableWork(doc)) << doc.substr(0, 80);
  }
}

TEST(TableWork, RefusesWideRowsManyPaddedCellsAndRescannedParagraphs) {
  const struct {
    std::string doc;
    int line;
  } cases[] = {
      {Table(40000, 3), 2},
      {"intro\n\n" + Table(12000, 0, "> "), 4},
      {Table(1000, 200), 35},
      // Every delimiter-like line under a paragraph makes the parser split the paragraph again.
      {"a|b\n" + Repeat("|-|\n", 20000), 7063},
  };
  for (const auto& c : cases) {
    base::Error err = CheckTableWork(c.doc);
    ASSERT_TRUE(err) << c.doc.substr(0, 80);
    EXPECT_EQ(
        err.message().rfind(
            "markdown: tables too large to convert at line " + std::to_string(c.line) + ":", 0),
        0u)
        << err.message();
  }
}

}  // namespace
}  // namespace quolm::markdown
