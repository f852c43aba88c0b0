// Front-matter checks of loaded pages: tag names and counts, draft words, key lines.
#include "site/page_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quolm::site {
namespace {

using data::Value;

// A tag serves as one path segment, so empty names, dot names and names with a slash or backslash
// are refused, while spaces, inner dots and non-ASCII letters pass.
TEST(PageChecks, TagsMustBeFewAndOneCleanSegmentEach) {
  EXPECT_FALSE(CheckPageTags("content/a/index.md", {"go", "C++", "ÜBER", "a.b", "x y"}));
  for (const std::string bad : {"", ".", "..", "a/b", "/settings", "a\\b", "a/../../b"}) {
    base::Error err = CheckPageTags("content/a/index.md", {"ok", bad});
    ASSERT_TRUE(err) << bad;
    EXPECT_EQ(err.message().rfind("page \"content/a/index.md\": tag ", 0), 0u) << err.message();
  }
  // t0 to t999 plus T0 are 1001 entries but 1000 distinct tags, since case is ignored, and they
  // pass. Adding one-more gives 1001 distinct tags in 1002 entries, and the message reports the
  // distinct number.
  std::vector<std::string> tags;
  for (size_t i = 0; i < kMaxPageTags; ++i) tags.push_back("t" + std::to_string(i));
  tags.push_back("T0");  // the same tag in another case
  EXPECT_FALSE(CheckPageTags("p", tags));
  tags.push_back("one-more");
  base::Error err = CheckPageTags("p", tags);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "page \"p\" has 1001 tags, more than the limit of 1000");
}

TEST(PageChecks, DraftValuesThatDoNotPlainlyReadAsNoAreDraftWords) {
  for (const Value& v :
       {Value(std::string("yes")), Value(std::string("On")), Value(std::string("TRUE")),
        Value(std::string("1")), Value(std::string("y")), Value(std::string("Y")),
        Value(std::string("draft")), Value(int64_t{1}), Value(int64_t{2}), Value(int64_t{-1}),
        Value(1.0), Value(0.5), Value::List(data::ListKind::kGeneric, {Value(true)}),
        Value::List(data::ListKind::kGeneric, {})}) {
    EXPECT_TRUE(DraftWord(v)) << data::ToText(v);
  }
  // A real boolean is a proper answer, so even true is no draft word. Text is trimmed and compared
  // without case: " no " reads as no.
  for (const Value& v :
       {Value(true), Value(false), Value(), Value(std::string("no")), Value(std::string("N")),
        Value(std::string("Off")), Value(std::string("false")), Value(std::string("0")),
        Value(std::string("")), Value(std::string(" no ")), Value(int64_t{0}), Value(0.0)}) {
    EXPECT_FALSE(DraftWord(v)) << data::ToText(v);
  }
}

TEST(PageChecks, KeyLineFindsYamlAndJsonKeys) {
  EXPECT_EQ(KeyLine("---\ntitle: x\ndraft: yes\n---\n", "draft"), 3);
  EXPECT_EQ(KeyLine("{\n  \"title\": \"x\",\n  \"draft\": \"on\"\n}", "draft"), 3);
  // Lines count from 1, and 0 means not found. The key must match whole, so "drafts" is passed
  // over, but a space before the colon is allowed.
  EXPECT_EQ(KeyLine("drafts: 1\ndraft : 1\n", "draft"), 2);
  EXPECT_EQ(KeyLine("title: draft\n", "draft"), 0);
}

}  // namespace
}  // namespace quolm::site
