/*
 * Checks the edit distance used for typing mistakes, including its disregard of case.
 */
#include "base/edit_distance.h"

#include <gtest/gtest.h>

namespace quolm::base {
namespace {

TEST(EditDistance, CountsInsertionsDeletionsSubstitutionsAndSwapsIgnoringCase) {
  EXPECT_EQ(EditDistance("if", "if"), 0u);
  EXPECT_EQ(EditDistance("iff", "if"), 1u);
  EXPECT_EQ(EditDistance("IF", "if"), 0u);
  // Swapping two neighbours costs one edit, where two substitutions would cost two.
  EXPECT_EQ(EditDistance("eahc", "each"), 1u);
  EXPECT_EQ(EditDistance("aply", "apply"), 1u);
  EXPECT_EQ(EditDistance("", "with"), 4u);
}

}  // namespace
}  // namespace quolm::base
