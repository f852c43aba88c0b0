#include "templates/variable/suggest.h"

#include <gtest/gtest.h>

#include "data/json.h"

namespace quolm::templates::variable {
namespace {

TEST(SuggestKeyPath, OffersTheClosestExistingKeyOnlyWhenItIsATypingMistakeAway) {
  auto data = data::UnmarshalJSON(R"({
    "page": {"title": "T", "summary": "S", "tags": [{"name": "x"}], "empty": ""},
    "site": {"title": "Site"}
  })");
  ASSERT_TRUE(data.ok());
  struct Case {
    const char* keypath;
    const char* suggestion;
  } cases[] = {
      {"page.titel", "page.title"},     // two letters swapped
      {"page.Title", "page.title"},     // case only
      {"paeg.title", "page.title"},     // the mistake is in the first segment
      {"page.sumary", "page.summary"},  // a letter missing
      {"page.tags.1.nmae", "page.tags.1.name"},
      {"page.title", ""},         // found: nothing to suggest
      {"page.zzzzzz", ""},        // nothing close
      {"page.emtpy", ""},         // the close key holds no value either
      {"page.title.deeper", ""},  // stops at a string, not a map
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SuggestKeyPath(c.keypath, *data), c.suggestion) << c.keypath;
  }
}

}  // namespace
}  // namespace quolm::templates::variable
