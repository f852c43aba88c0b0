/*
 * Checks the table of highlight.js scripts built into the program: more than a hundred entries in
 * order of name, with the core script and one grammar found by file name.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "embedded/highlightjs.h"

namespace quolm {
namespace {

TEST(EmbeddedHighlighter, CoreAndLanguageScriptsAreCompiledIn) {
  auto files = embedded::highlightjs();
  ASSERT_GT(files.size(), 100u);
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
  auto find = [&](std::string_view name) {
    return std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.name == name; });
  };
  auto core = find("highlight.min.js");
  ASSERT_NE(core, files.end());
  EXPECT_NE(core->data.find("hljs"), std::string_view::npos);
  auto rust = find("languages/rust.min.js");
  ASSERT_NE(rust, files.end());
  EXPECT_GT(rust->data.size(), 1000u);
  // The size must not count a string terminator: the last byte is script text.
  EXPECT_NE(rust->data.back(), '\0');
}

}  // namespace
}  // namespace quolm
