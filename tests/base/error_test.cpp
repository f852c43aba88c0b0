/*
 * Checks that errors keep their identity through wrapping and joining while their messages grow,
 * and that Result holds either a value or an error.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace quolm::base {
namespace {

TEST(Error, WrapKeepsIdentityAndComposesMessages) {
  const Error not_found = Error::New("not found");
  Error e = Error::Wrap(Error::Wrap(not_found, "read \"a\""), "load");
  EXPECT_EQ(e.message(), "load: read \"a\": not found");
  EXPECT_TRUE(e.Is(not_found));
  // Identity does not come from the text: a new error with the same message is a different one.
  EXPECT_FALSE(e.Is(Error::New("not found")));
  // Wrapping success stays success, so callers can wrap without testing first.
  EXPECT_TRUE(Error::Wrap(Error(), "ctx").ok());
}

TEST(Error, JoinPrintsOneMessagePerLineAndKeepsIdentities) {
  const Error a = Error::New("a failed");
  const Error b = Error::Wrap(Error::New("b"), "x");
  Error j = Error::Join({a, Error(), b});
  // The empty error in the middle adds no line.
  EXPECT_EQ(j.message(), "a failed\nx: b");
  EXPECT_TRUE(j.Is(a));
  EXPECT_TRUE(Error::Join({}).ok());
  EXPECT_TRUE(Error::Join({a}).SameAs(a));
}

TEST(Result, HoldsValueOrError) {
  Result<int> good = 3;
  Result<int> bad = Error::New("bad");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "bad");
}

}  // namespace
}  // namespace quolm::base
