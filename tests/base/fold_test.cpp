/*
 * Checks case-insensitive comparison beyond ASCII, where equal strings may differ in byte length.
 */
#include "base/fold.h"

#include <gtest/gtest.h>

namespace quolm::base {
namespace {

TEST(EqualFold, UnicodeSimpleFolding) {
  EXPECT_TRUE(EqualFold("Enclosure", "enclosure"));
  EXPECT_TRUE(EqualFold("\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"));  // ÉTÉ / été
  EXPECT_TRUE(EqualFold("\xE2\x84\xAA", "k"));                       // Kelvin sign
  EXPECT_FALSE(EqualFold("abc", "abcd"));
  // Invalid bytes are not treated as alike; they must match exactly.
  EXPECT_FALSE(EqualFold("a\xff", "a\xfe"));
}

}  // namespace
}  // namespace quolm::base
