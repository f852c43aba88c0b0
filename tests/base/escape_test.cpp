/*
 * Checks the mapping from the letter after a backslash to the character it stands for, and that
 * other letters give no value.
 */
#include "base/escape.h"

#include <gtest/gtest.h>

namespace quolm::base {
namespace {

TEST(UnescapeLetter, TheEightOneLetterEscapesOfJsonStrings) {
  const std::pair<char, char> escapes[] = {{'"', '"'},  {'\\', '\\'}, {'/', '/'},  {'b', '\b'},
                                           {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'}};
  for (const auto& [letter, want] : escapes) EXPECT_EQ(UnescapeLetter(letter), want) << letter;
  // 'u' is refused here because its four digits need more than one letter.
  for (char other : {'u', 'a', 'N', '\'', '0', 'x', '\0'}) {
    EXPECT_EQ(UnescapeLetter(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace quolm::base
