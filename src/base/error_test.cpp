/*
 * Tests that an empty Error is success, that wrapping and joining keep a sentinel recognisable by
 * identity rather than by text, and that an Error formats as its text.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace tallywick::base {
namespace {

const Error ErrSample = Error::Sentinel("sample failure");
const Error ErrOther = Error::Sentinel("sample failure");

TEST(Error, EmptyIsSuccess) {
  Error ok;
  EXPECT_FALSE(ok);
  EXPECT_TRUE(ok.Ok());
  EXPECT_EQ(ok.Text(), "");
  EXPECT_FALSE(Wrap("subject", ok));
  EXPECT_FALSE(Join({Error(), Error()}));
}

TEST(Error, IdentitySurvivesWrappingAndJoining) {
  Error wrapped = Wrap("frequency", Wrap("inner", ErrSample));
  EXPECT_EQ(wrapped.Text(), "frequency: inner: sample failure");
  EXPECT_TRUE(Is(wrapped, ErrSample));
  // Same text, other identity.
  EXPECT_FALSE(Is(wrapped, ErrOther));
  // A plain error with the same text is a separate node, so Is is false.
  EXPECT_FALSE(Is(Error("sample failure"), ErrSample));

  Error joined = Join({Error("first"), Error(), wrapped, Errorf("third {}", 3)});
  EXPECT_EQ(joined.Text(), "first\nfrequency: inner: sample failure\nthird 3");
  EXPECT_TRUE(Is(joined, ErrSample));
  // Wrapped, with a text of its own, still reaches through the join to the sentinel two levels
  // down.
  EXPECT_TRUE(Is(Wrapped("ID reply: bad", joined), ErrSample));
}

TEST(Error, Formats) { EXPECT_EQ(fmt::format("[{}]", Wrap("a", Error("b"))), "[a: b]"); }

}  // namespace
}  // namespace tallywick::base
