// The committed emoji shortcode table against the gemoji data it is generated from
// (tests/fixtures/conformance; a missing copy fails the test).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "base/text.h"
#include "markdown/emoji.h"

namespace quolm::markdown {
namespace {

const std::string kShortcodesPath =
    std::string(QUOLM_TEST_FIXTURES) + "/conformance/github-emoji-shortcodes.json";

// "&#x1f44d;&#x1f3fd;": one hexadecimal character reference per code point.
std::string References(const std::string& emoji) {
  std::string out;
  for (size_t pos = 0, len = 0; pos < emoji.size(); pos += len) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "&#x%x;", base::DecodeRune(emoji, pos, len));
    out += buf;
  }
  return out;
}

TEST(EmojiTable, EveryShortcodeOfTheDataResolvesToItsFirstEmoji) {
  std::ifstream in(kShortcodesPath);
  ASSERT_TRUE(in) << "missing " << kShortcodesPath;
  std::map<std::string, std::string> expected;
  for (const auto& record : nlohmann::json::parse(in)) {
    for (const auto& name : record["names"]) {
      expected.emplace(name.get<std::string>(), References(record["emoji"].get<std::string>()));
    }
  }
  ASSERT_GT(expected.size(), 1500u);
  for (const auto& [name, references] : expected) {
    EXPECT_EQ(EmojiReferences(name), references) << name;
  }
}

}  // namespace
}  // namespace quolm::markdown
