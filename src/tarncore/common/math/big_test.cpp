/*
 * Checks the word arithmetic at its wrap-around points, the byte layout of padded numbers, and the
 * decimal and hex texts with their errors. Expected values are mostly the shared limits or short
 * literals, and byte results are compared as hex so that padding is visible.
 */
#include "tarncore/common/math/big.h"

#include <gtest/gtest.h>

#include "support/hex.h"

namespace tarncore::common::math {
namespace {

using support::BigInt;

// The parse result is dereferenced unchecked, so `s` must be a valid decimal number.
BigInt Dec(std::string_view s) { return *BigInt::FromString(s, 10); }

TEST(Math, WordArithmetic) {
  EXPECT_EQ(Exp(BigInt(2), BigInt(256)), BigInt(0));
  EXPECT_EQ(Exp(BigInt(2), BigInt(255)), Tt255());
  EXPECT_EQ(Exp(BigInt(3), BigInt(0)), BigInt(1));
  EXPECT_EQ(Exp(BigInt(-1), BigInt(3)), Tt256m1());  // (2^256 - 1)^3 mod 2^256
  EXPECT_EQ(S256(Tt256m1()), BigInt(-1));
  EXPECT_EQ(S256(Tt255() - 1), Tt255() - 1);
  EXPECT_EQ(S256(Tt255()), -Tt255());
  // U256 needs a named variable, because it takes a non-const reference and changes it.
  BigInt x = Tt256();
  EXPECT_EQ(U256(x), BigInt(0));
  EXPECT_EQ(x, BigInt(0));  // in place
  BigInt minus_one(-1);
  EXPECT_EQ(U256(minus_one), MaxBig256());
  EXPECT_EQ(MaxBig63(), BigInt(INT64_MAX));
  EXPECT_EQ(BigPow(2, 10), BigInt(1024));
  EXPECT_EQ(BigMax(BigInt(1), BigInt(2)), BigInt(2));
  EXPECT_EQ(BigMin(BigInt(1), BigInt(2)), BigInt(1));
}

TEST(Math, PaddedBytesAndReadBits) {
  EXPECT_EQ(support::HexEncode(PaddedBigBytes(BigInt(0x0102), 4)), "00000102");
  EXPECT_EQ(support::HexEncode(PaddedBigBytes(BigInt(0), 2)), "0000");
  // 2^32 has 33 bits and so needs five bytes, which come back whole rather than cut to two.
  EXPECT_EQ(support::HexEncode(PaddedBigBytes(Dec("4294967296"), 2)), "0100000000");  // longer than size
  // ReadBits writes whole words: within the highest word the leading zero
  // bytes overwrite the buffer, beyond it nothing is touched.
  std::array<uint8_t, 10> buf;
  buf.fill(0xee);
  // The two magnitude bytes are padded to one 8-byte word, so six zeros are written and the first
  // two of the ten bytes keep 0xee.
  ReadBits(BigInt(0x0102), buf);
  EXPECT_EQ(support::HexEncode(buf), "eeee0000000000000102");
  buf.fill(0xee);
  // Zero has an empty magnitude, hence no word at all is written.
  ReadBits(BigInt(0), buf);
  EXPECT_EQ(support::HexEncode(buf), "eeeeeeeeeeeeeeeeeeee");
  std::array<uint8_t, 3> small;
  // The buffer is shorter than the number: writing starts at the low end and the top byte 01 is
  // dropped.
  ReadBits(BigInt(0x01020304), small);
  EXPECT_EQ(support::HexEncode(small), "020304");
}

TEST(Math, HexOrDecimalTexts) {
  struct Case {
    std::string_view input, want;
  };
  // 2^256, the smallest value that needs 257 bits. Both strings are named because the table stores
  // views, which would dangle if temporaries ended before the loop body ran.
  const std::string big257 = "0x1" + std::string(64, '0');
  const std::string big257_err = "invalid hex or decimal integer \"" + big257 + "\"";
  for (const auto& c : {
           Case{"", "0"},
           Case{"0x", "invalid hex or decimal integer \"0x\""},
           Case{"12345", "12345"},
           Case{"0x00ff", "255"},
           Case{"0XFF", "255"},
           Case{"12a", "invalid hex or decimal integer \"12a\""},
           Case{"0x-1110", "invalid hex or decimal integer \"0x-1110\""},  // found by fuzzing
           Case{"-5", "-5"},
           Case{big257, big257_err},
       }) {
    HexOrDecimal256 v;
    auto err = v.UnmarshalText(c.input);
    EXPECT_EQ(err ? err.Text() : v.value.String(), c.want) << c.input;
  }
  for (const auto& c : {
           // The largest 64-bit value and its successor, one on each side of the overflow check.
           Case{"18446744073709551615", "18446744073709551615"},
           Case{"18446744073709551616", "invalid hex or decimal integer \"18446744073709551616\""},
           Case{"0x10", "16"},
           Case{"-1", "invalid hex or decimal integer \"-1\""},
       }) {
    HexOrDecimal64 v;
    auto err = v.UnmarshalText(c.input);
    EXPECT_EQ(err ? err.Text() : std::to_string(v.value), c.want) << c.input;
  }
  EXPECT_EQ(HexOrDecimal256{BigInt(0)}.MarshalText(), "0x0");
  EXPECT_EQ(HexOrDecimal256{BigInt(4660)}.MarshalText(), "0x1234");
  EXPECT_EQ(HexOrDecimal64{255}.MarshalText(), "0xff");
}

}  // namespace
}  // namespace tarncore::common::math
