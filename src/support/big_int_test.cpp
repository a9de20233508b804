/*
 * Checks BigInt's division, byte and bit views, machine-integer limits, text parsing and
 * arithmetic against literal expected values. Expected results are mostly built from int64
 * constants. Wider inputs go through the helper B, which parses text. Where no short constant
 * exists, two views of one value are compared, such as bit length with binary text.
 */
#include "support/big_int.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace support {
namespace {

// Base 0 lets the literal choose its base, so "0x1f" is 31 and "-12" is decimal. A literal that
// fails to parse makes value() throw, which fails the test.
BigInt B(std::string_view s) { return BigInt::FromString(s, 0).value(); }

// Quo and Rem round toward zero, so the remainder follows the sign of x. Div and Mod keep the
// remainder non-negative. For -7 and -2, 3 * -2 - 1 and 4 * -2 + 1 both give -7.
TEST(BigInt, TruncatedVersusEuclideanDivision) {
  struct Case {
    int64_t x, y, quo, rem, div, mod;
  } cases[] = {
      {7, 2, 3, 1, 3, 1},
      {-7, 2, -3, -1, -4, 1},
      {7, -2, -3, 1, -3, 1},
      {-7, -2, 3, -1, 4, 1},
  };
  for (const auto& c : cases) {
    const BigInt x(c.x), y(c.y);
    EXPECT_EQ(x.Quo(y), BigInt(c.quo)) << c.x << "/" << c.y;
    EXPECT_EQ(x.Rem(y), BigInt(c.rem)) << c.x << "%" << c.y;
    EXPECT_EQ(x.Div(y), BigInt(c.div)) << c.x << " div " << c.y;
    EXPECT_EQ(x.Mod(y), BigInt(c.mod)) << c.x << " mod " << c.y;
  }
}

TEST(BigInt, BytesAndBits) {
  EXPECT_TRUE(BigInt().Bytes().empty());
  EXPECT_EQ(BigInt(0x0102).Bytes(), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(BigInt(-0x0102).Bytes(), (std::vector<uint8_t>{1, 2}));  // magnitude
  const uint8_t be[] = {0, 0, 0xff, 0x01};
  EXPECT_EQ(BigInt::FromBytes(be), BigInt(0xff01));
  EXPECT_EQ(BigInt(0).BitLen(), 0u);
  EXPECT_EQ(BigInt(255).BitLen(), 8u);
  EXPECT_EQ(BigInt(256).BitLen(), 9u);
  uint8_t out[4];
  ASSERT_TRUE(BigInt(0xff01).FillBytes(out));
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(be, be + 4));
  // This value needs five bytes, one more than out holds, so FillBytes reports failure.
  EXPECT_FALSE(B("0x1000000000").FillBytes(out));
  // Magnitudes across 64-bit word boundaries, both signs.
  for (std::string_view s : {"0xffffffffffffffff", "0x10000000000000000", "-0x10000000000000001",
                             "0x1234567890abcdef1122334455667788",
                             "0x8000000000000000000000000000000000000000000000000000000000000001"}) {
    const BigInt v = B(s);
    const std::vector<uint8_t> bytes = v.Bytes();
    // Binary text has one digit per bit and no leading zeros; Abs drops the minus sign that would
    // add one to the length.
    EXPECT_EQ(v.BitLen(), v.Abs().Text(2).size()) << s;
    uint8_t word[32];
    ASSERT_TRUE(v.FillBytes(word)) << s;
    // The magnitude sits at the end of the buffer, and the bytes in front of it must all be zero.
    EXPECT_EQ(std::vector<uint8_t>(word + 32 - bytes.size(), word + 32), bytes) << s;
    EXPECT_EQ(std::count(word, word + 32 - bytes.size(), 0), static_cast<long>(32 - bytes.size())) << s;
  }
}

TEST(BigInt, Int64Limits) {
  const BigInt min = BigInt(INT64_MIN), max = BigInt(INT64_MAX);
  EXPECT_TRUE(min.IsInt64());
  EXPECT_EQ(min.Int64(), INT64_MIN);
  // One step past either end of the int64 range must be refused, while max + 1 still fits in
  // uint64.
  EXPECT_FALSE((min - 1).IsInt64());
  EXPECT_FALSE((max + 1).IsInt64());
  EXPECT_TRUE((max + 1).IsUint64());
  EXPECT_EQ(BigInt::FromUint64(UINT64_MAX).Uint64(), UINT64_MAX);
  EXPECT_FALSE((BigInt::FromUint64(UINT64_MAX) + 1).IsUint64());
  EXPECT_FALSE(BigInt(-1).IsUint64());
  EXPECT_EQ(BigInt(-5).Int64(), -5);
  EXPECT_EQ(BigInt(0).Uint64(), 0u);
}

TEST(BigInt, TextAndParse) {
  EXPECT_EQ(B("0x1f").String(), "31");
  EXPECT_EQ(B("-12").Text(16), "-c");
  EXPECT_EQ(BigInt::FromString("12a"), std::nullopt);
  EXPECT_EQ(BigInt::FromString(""), std::nullopt);
  EXPECT_EQ(BigInt::FromString("-"), std::nullopt);
  // The decimal is 2^256 - 1, so its hex form is 64 f digits.
  EXPECT_EQ(B("115792089237316195423570985008687907853269984665640564039457584007913129639935").Text(16),
            std::string(64, 'f'));
}

TEST(BigInt, ArithmeticDoesNotAlias) {
  BigInt a(5);
  BigInt b = a;
  b += 1;
  EXPECT_EQ(a, BigInt(5));
  EXPECT_EQ(a * b - 30, BigInt(0));
  EXPECT_EQ(BigInt(2).Exp(BigInt(256)), BigInt(1).Lsh(256));
  // 3^4 is 81, and 81 mod 5 is 1.
  EXPECT_EQ(BigInt(3).Exp(BigInt(4), BigInt(5)), BigInt(1));
  // The shift rounds toward negative infinity: -2.5 becomes -3, not -2.
  EXPECT_EQ(BigInt(-5).Rsh(1), BigInt(-3));
  EXPECT_LT(BigInt(-1), BigInt(0));
}

}  // namespace
}  // namespace support
