// The reference pages of the documentation site name every key the decoders read, so a key
// added to a decoder without a word in the documentation fails here.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "site/content_type.h"
#include "site/page.h"
#include "site/website.h"
#include "support/process.h"

namespace quolm::site {
namespace {

// A nested key counts as documented when the page names it whole ("`spec.prompts.id`") or
// names its last part next to the part above it ("`id`" on a page that also names
// "`prompts`"), as the tables below a section heading do.
bool Documents(const std::string& page, std::string_view key) {
  auto named = [&](std::string_view word) {
    return page.find("`" + std::string(word) + "`") != std::string::npos;
  };
  if (named(key)) return true;
  const size_t dot = key.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view parent = key.substr(0, dot);
  const size_t parent_dot = parent.rfind('.');
  std::string_view parent_leaf =
      parent_dot == std::string_view::npos ? parent : parent.substr(parent_dot + 1);
  return named(key.substr(dot + 1)) && named(parent_leaf);
}

TEST(ReferenceKeys, EveryDecodedKeyIsOnItsReferencePage) {
  const struct {
    std::string page;
    const std::vector<std::string_view>& keys;
  } kCases[] = {
      {"configuration/index.md", SettingsKeys()},
      {"configuration/front-matter/index.md", FrontMatterKeys()},
      {"configuration/content-types/index.md", ContentTypeKeys()},
  };
  for (const auto& c : kCases) {
    const std::string page =
        testing::ReadFileOrDie(std::string(QUOLM_SOURCE_DIR) + "/docs/site/content/" + c.page);
    ASSERT_FALSE(c.keys.empty()) << c.page;
    for (std::string_view key : c.keys) {
      EXPECT_TRUE(Documents(page, key)) << "`" << key << "` is missing from " << c.page;
    }
  }
}

TEST(ReferenceKeys, ANestedKeyNeedsItsParentNamedToo) {
  EXPECT_TRUE(Documents("| `spec.prompts.id` |", "spec.prompts.id"));
  EXPECT_TRUE(Documents("`prompts` each have an `id`", "spec.prompts.id"));
  EXPECT_FALSE(Documents("each has an `id`", "spec.prompts.id"));
  EXPECT_FALSE(Documents("the page's id", "id"));
}

}  // namespace
}  // namespace quolm::site
