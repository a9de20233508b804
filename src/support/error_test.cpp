/*
 * Checks that errors compare by identity rather than text, that Is looks through wrapping, and
 * that Result and typed details carry errors intact.
 */
#include "support/error.h"

#include <gtest/gtest.h>

#include "support/result.h"

namespace support {
namespace {

constexpr ErrorDef ErrA{"nonce too low"};
constexpr ErrorDef ErrB{"nonce too low"};  // same text, different identity

Result<int> Half(int v) {
  // Odd input returns the sentinel through Fail, which gives Result its error side.
  if (v % 2 != 0) return Fail(ErrA);
  return v / 2;
}

TEST(Error, IdentityNotText) {
  Error a = ErrA;
  EXPECT_TRUE(a == ErrA);
  EXPECT_FALSE(a == ErrB);
  EXPECT_EQ(a.Text(), "nonce too low");
  Error x = Error::New("x"), y = Error::New("x");
  EXPECT_FALSE(x == y);
  // A copy shares the same detail object, so it stays equal, while two New calls with equal text
  // do not.
  EXPECT_TRUE(x == Error(x));
}

TEST(Error, NilAndWrapping) {
  Error nil;
  EXPECT_FALSE(nil);
  EXPECT_EQ(nil.Text(), "<nil>");
  Error wrapped = Error::Wrap("outer: nonce too low", ErrA);
  EXPECT_TRUE(Is(wrapped, ErrA));
  EXPECT_FALSE(Is(wrapped, ErrB));
  EXPECT_EQ(wrapped.Cause(), Error(ErrA));
}

TEST(Error, ResultCarriesValueOrError) {
  EXPECT_EQ(Half(4).value(), 2);
  ASSERT_FALSE(Half(3).has_value());
  EXPECT_TRUE(Half(3).error() == ErrA);
}

struct CodedError : ErrorDetail {
  int code = -32000;
  std::string Text() const override { return "coded"; }
};

TEST(Error, TypedDetail) {
  Error e(std::make_shared<CodedError>());
  ASSERT_NE(e.As<CodedError>(), nullptr);
  EXPECT_EQ(e.As<CodedError>()->code, -32000);
  // A sentinel has no detail object, so the cast inside As starts from null and yields null.
  EXPECT_EQ(Error(ErrA).As<CodedError>(), nullptr);
}

}  // namespace
}  // namespace support
