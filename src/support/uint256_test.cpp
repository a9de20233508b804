// Uint256 against BigInt (GMP) as the oracle: a table of edge values crossed
// with itself, then random operands of mixed widths from a fixed seed.
#include "support/uint256.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "support/big_int.h"

namespace support {
namespace {

const BigInt& TwoTo256() {
  static const BigInt v = BigInt(1).Lsh(256);
  return v;
}
const BigInt& TwoTo255() {
  static const BigInt v = BigInt(1).Lsh(255);
  return v;
}

BigInt ToBig(const Uint256& x) {
  const auto b = x.Bytes32();
  return BigInt::FromBytes(b);
}
// x modulo 2^256 (negative values wrap as two's complement).
Uint256 FromBig(const BigInt& x) {
  uint8_t b[32] = {};
  EXPECT_TRUE(x.Mod(TwoTo256()).FillBytes(b));
  return Uint256::FromBigEndian32(b);
}
// The two's-complement reading of x.
BigInt Signed(const Uint256& x) {
  const BigInt v = ToBig(x);
  return v >= TwoTo255() ? v - TwoTo256() : v;
}

constexpr uint64_t kF = ~0ull;
constexpr uint64_t kHi = 0x8000000000000000ull;
constexpr uint64_t kLo = 0x7fffffffffffffffull;

// Values where carries, signs, limb boundaries and normalisation shifts meet.
std::vector<Uint256> EdgeValues() {
  return {
      Uint256(0),
      Uint256(1),
      Uint256(2),
      Uint256(3),
      Uint256(10),
      Uint256(0xff),
      Uint256(kLo),
      Uint256(kHi),
      Uint256(kF),
      Uint256(0, 1, 0, 0),                       // 2^64
      Uint256(kF, kF, 0, 0),                     // 2^128 - 1
      Uint256(0, 0, 1, 0),                       // 2^128
      Uint256(1, 0, kHi, 0),                     // a divisor that needs Knuth's add-back
      Uint256(0, 0, kHi, kLo),                   // ... with this dividend
      Uint256(0, 0, 0, 1),                       // 2^192
      Uint256(0, 0, 0, kHi),                     // 2^255, the most negative value
      Uint256(kF, kF, kF, kLo),                  // 2^255 - 1, the most positive
      Uint256(kF, kF, kF, kF),                   // -1
      Uint256(kF - 1, kF, kF, kF),               // -2
      Uint256(0x0123456789abcdefull, 0xfedcba9876543210ull, 0x0f0f0f0f0f0f0f0full, 0xf0f0f0f0f0f0f0f0ull),
      Uint256(0, kF, 0, kF),
      Uint256(kF, 0, kF, 0),
  };
}

// Random words with a random number of significant limbs, a random bit
// length within the top limb, and now and then all-ones or all-zero limbs,
// so that short and long operands meet in every operation.
class RandomWords {
 public:
  Uint256 Next() {
    Uint256 x;
    const int limbs = static_cast<int>(rng_() % 5);  // 0..4
    for (int i = 0; i < limbs; ++i) {
      switch (rng_() % 8) {
        case 0: x.w[i] = 0; break;
        case 1: x.w[i] = kF; break;
        case 2: x.w[i] = kHi; break;
        default: x.w[i] = rng_();
      }
    }
    if (limbs > 0 && rng_() % 2 == 0) x.w[limbs - 1] >>= rng_() % 64;
    return x;
  }
  uint64_t Below(uint64_t n) { return rng_() % n; }

 private:
  std::mt19937_64 rng_{20261216};
};

// Every binary operation of the word checked against the oracle for a, b.
void CheckPair(const Uint256& a, const Uint256& b) {
  const BigInt x = ToBig(a), y = ToBig(b);
  const std::string ctx = a.Hex() + ", " + b.Hex();

  EXPECT_EQ(a + b, FromBig(x + y)) << "add " << ctx;
  EXPECT_EQ(a - b, FromBig(x - y)) << "sub " << ctx;
  EXPECT_EQ(a * b, FromBig(x * y)) << "mul " << ctx;
  const auto ab = a.Bytes32(), bb = b.Bytes32();
  std::array<uint8_t, 32> and_b, or_b, xor_b;
  for (int i = 0; i < 32; ++i) {
    and_b[i] = ab[i] & bb[i];
    or_b[i] = ab[i] | bb[i];
    xor_b[i] = ab[i] ^ bb[i];
  }
  EXPECT_EQ((a & b).Bytes32(), and_b) << "and " << ctx;
  EXPECT_EQ((a | b).Bytes32(), or_b) << "or " << ctx;
  EXPECT_EQ((a ^ b).Bytes32(), xor_b) << "xor " << ctx;
  if (y.Sign() == 0) {
    EXPECT_EQ(a / b, Uint256()) << "div by zero " << ctx;
    EXPECT_EQ(a % b, Uint256()) << "mod by zero " << ctx;
    EXPECT_EQ(SDiv(a, b), Uint256()) << "sdiv by zero " << ctx;
    EXPECT_EQ(SMod(a, b), Uint256()) << "smod by zero " << ctx;
  } else {
    const DivResult d = UDivRem(a, b);
    EXPECT_EQ(d.quot, FromBig(x.Quo(y))) << "quot " << ctx;
    EXPECT_EQ(d.rem, FromBig(x.Rem(y))) << "rem " << ctx;
    EXPECT_EQ(a / b, d.quot) << "div " << ctx;
    EXPECT_EQ(a % b, d.rem) << "mod " << ctx;
    const BigInt sx = Signed(a), sy = Signed(b);
    EXPECT_EQ(SDiv(a, b), FromBig(sx.Quo(sy))) << "sdiv " << ctx;
    EXPECT_EQ(SMod(a, b), FromBig(sx.Rem(sy))) << "smod " << ctx;
  }
  EXPECT_EQ(a < b, x < y) << "lt " << ctx;
  EXPECT_EQ(a > b, x > y) << "gt " << ctx;
  EXPECT_EQ(a <= b, x <= y) << "le " << ctx;
  EXPECT_EQ(a >= b, x >= y) << "ge " << ctx;
  EXPECT_EQ(a == b, x == y) << "eq " << ctx;
  EXPECT_EQ(SLess(a, b), Signed(a) < Signed(b)) << "slt " << ctx;
  EXPECT_EQ(Exp(a, b), FromBig(x.Exp(y, TwoTo256()))) << "exp " << ctx;
}

void CheckModular(const Uint256& a, const Uint256& b, const Uint256& m) {
  const BigInt x = ToBig(a), y = ToBig(b), z = ToBig(m);
  const std::string ctx = a.Hex() + ", " + b.Hex() + ", " + m.Hex();
  if (z.Sign() == 0) {
    EXPECT_EQ(AddMod(a, b, m), Uint256()) << "addmod " << ctx;
    EXPECT_EQ(MulMod(a, b, m), Uint256()) << "mulmod " << ctx;
    return;
  }
  // The sum and product are taken whole (257 and 512 bits), not modulo 2^256.
  EXPECT_EQ(AddMod(a, b, m), FromBig((x + y).Rem(z))) << "addmod " << ctx;
  EXPECT_EQ(MulMod(a, b, m), FromBig((x * y).Rem(z))) << "mulmod " << ctx;
}

void CheckUnary(const Uint256& a) {
  const BigInt x = ToBig(a);
  EXPECT_EQ(a.Dec(), x.Text(10));
  EXPECT_EQ(a.Hex(), "0x" + x.Text(16));
  EXPECT_EQ(a.BitLen(), x.BitLen()) << a.Hex();
  EXPECT_EQ(a.ByteLen(), (x.BitLen() + 7) / 8) << a.Hex();
  EXPECT_EQ(-a, FromBig(-x)) << a.Hex();
  EXPECT_EQ(~a, FromBig(TwoTo256() - 1 - x)) << a.Hex();
  EXPECT_EQ(a.IsZero(), x.Sign() == 0);
  EXPECT_EQ(a.FitsUint64(), x.IsUint64());
  EXPECT_EQ(Uint256::FromBigEndian(a.Bytes32()), a);
  EXPECT_EQ(Uint256::FromBigEndian(x.Bytes()), a) << "minimal big-endian form of " << a.Hex();
}

// Shifts, SIGNEXTEND and BYTE of a by n, for the interesting n.
void CheckIndexed(const Uint256& a, uint64_t n) {
  const BigInt x = ToBig(a);
  const std::string ctx = a.Hex() + " by " + std::to_string(n);
  const unsigned s = static_cast<unsigned>(n);
  EXPECT_EQ(a << s, n >= 256 ? Uint256() : FromBig(x.Lsh(n))) << "shl " << ctx;
  EXPECT_EQ(a >> s, n >= 256 ? Uint256() : FromBig(x.Rsh(n))) << "shr " << ctx;

  // SIGNEXTEND: the low n+1 bytes read as a signed number.
  Uint256 extended = a;
  if (n < 31) {
    const size_t bits = 8 * (n + 1);
    BigInt low = x.Mod(BigInt(1).Lsh(bits));
    if (low >= BigInt(1).Lsh(bits - 1)) low -= BigInt(1).Lsh(bits);
    extended = FromBig(low);
  }
  EXPECT_EQ(SignExtend(Uint256(n), a), extended) << "signextend " << ctx;

  const Uint256 byte = n >= 32 ? Uint256() : FromBig(x.Rsh(8 * (31 - n)).Mod(BigInt(256)));
  EXPECT_EQ(ByteAt(Uint256(n), a), byte) << "byte " << ctx;
}

TEST(Uint256, EdgeValuesAgainstBigInt) {
  const auto edges = EdgeValues();
  for (const auto& a : edges) {
    CheckUnary(a);
    for (const auto& b : edges) {
      CheckPair(a, b);
      for (const auto& m : edges) CheckModular(a, b, m);
    }
    for (uint64_t n : {0, 1, 7, 8, 30, 31, 32, 63, 64, 65, 127, 128, 191, 192, 255, 256, 257, 1000})
      CheckIndexed(a, n);
  }
}

TEST(Uint256, RandomOperandsAgainstBigInt) {
  RandomWords rnd;
  for (int i = 0; i < 4000; ++i) {
    const Uint256 a = rnd.Next(), b = rnd.Next(), m = rnd.Next();
    CheckUnary(a);
    CheckPair(a, b);
    CheckModular(a, b, m);
    CheckIndexed(a, rnd.Below(300));
  }
}

// Divisions whose first quotient estimate is still one too large after
// Knuth's two-digit correction, so the algorithm must add the divisor back
// (found by instrumenting the loop; the 64-bit-digit forms of the classic
// 16-bit examples), and windows whose digit is the largest one. The same
// dividends reached through MulMod's 512-bit product take the 8-limb path.
TEST(Uint256, DivisionAddBackCases) {
  struct Case {
    Uint256 u, v;
  } cases[] = {
      {Uint256(0, 0, kHi, kLo), Uint256(1, 0, kHi, 0)},
      {Uint256(3, 0, kHi, 0), Uint256(1, 0, 0x2000000000000000ull, 0)},
      {Uint256(0, kF - 1, kHi, 0), Uint256(kF, kHi, 0, 0)},
      // v * 2^64 - 1: the window's top two limbs equal the divisor's, so
      // the digit is the largest one (normalised and not).
      {Uint256(kF, 4, 7, kHi), Uint256(5, 7, kHi, 0)},
      {Uint256(kF, 4, 7, 1), Uint256(5, 7, 1, 0)},
  };
  for (const auto& c : cases) {
    const BigInt x = ToBig(c.u), y = ToBig(c.v);
    const DivResult d = UDivRem(c.u, c.v);
    EXPECT_EQ(d.quot, FromBig(x.Quo(y))) << c.u.Hex() << " / " << c.v.Hex();
    EXPECT_EQ(d.rem, FromBig(x.Rem(y))) << c.u.Hex() << " % " << c.v.Hex();
  }
  EXPECT_EQ(UDivRem(Uint256(0, 0, kHi, kLo), Uint256(1, 0, kHi, 0)).quot, Uint256(kF - 1));
  CheckModular(Uint256(0, 0, kHi, kLo), Uint256(0, 0, 1, 0), Uint256(1, 0, kHi, 0));
  CheckModular(Uint256(3, 0, kHi, 0), Uint256(0, 0, 0, 1), Uint256(1, 0, 0x2000000000000000ull, 0));
  CheckModular(Uint256(kF, 4, 7, kHi), Uint256(0, 0, 0, 1), Uint256(5, 7, kHi, 0));
}

TEST(Uint256, SignedDivisionOfTheMostNegativeValue) {
  const Uint256 min(0, 0, 0, kHi), minus_one = Uint256::Max();
  // -2^255 / -1 overflows back to -2^255; the remainder is 0.
  EXPECT_EQ(SDiv(min, minus_one), min);
  EXPECT_EQ(SMod(min, minus_one), Uint256());
  EXPECT_EQ(SDiv(min, Uint256(1)), min);
  // Signs: quotient takes the sign of the product, remainder of the dividend.
  const Uint256 m7 = -Uint256(7), m2 = -Uint256(2);
  EXPECT_EQ(SDiv(m7, Uint256(2)), -Uint256(3));
  EXPECT_EQ(SDiv(Uint256(7), m2), -Uint256(3));
  EXPECT_EQ(SDiv(m7, m2), Uint256(3));
  EXPECT_EQ(SMod(m7, Uint256(2)), -Uint256(1));
  EXPECT_EQ(SMod(Uint256(7), m2), Uint256(1));
  EXPECT_EQ(SMod(m7, m2), -Uint256(1));
}

TEST(Uint256, ModularArithmeticKeepsTheFullIntermediate) {
  const Uint256 max = Uint256::Max();
  // 2^257 - 2 ends in ...870: a multiple of 10 only when the carry is kept.
  EXPECT_EQ(AddMod(max, max, Uint256(10)), Uint256(0));
  EXPECT_EQ(AddMod(max, Uint256(1), max), Uint256(1));
  EXPECT_EQ(MulMod(max, max, Uint256(12)), FromBig((ToBig(max) * ToBig(max)).Rem(BigInt(12))));
  EXPECT_EQ(MulMod(max, max, max), Uint256());
  EXPECT_EQ(MulMod(max, max, max - 1), Uint256(1));
}

TEST(Uint256, FromBigEndianOfShortAndLongInput) {
  EXPECT_EQ(Uint256::FromBigEndian({}), Uint256());
  const uint8_t short_be[] = {0x01, 0x02, 0x03};
  EXPECT_EQ(Uint256::FromBigEndian(short_be), Uint256(0x010203));
  std::vector<uint8_t> long_be(40);
  for (size_t i = 0; i < long_be.size(); ++i) long_be[i] = static_cast<uint8_t>(i + 1);
  // Longer than 32 bytes: the value modulo 2^256, the last 32 bytes.
  EXPECT_EQ(Uint256::FromBigEndian(long_be), FromBig(BigInt::FromBytes(long_be)));
  EXPECT_EQ(Uint256::FromBigEndian(long_be).Bytes32()[0], 9);
}

TEST(Uint256, TextForms) {
  EXPECT_EQ(Uint256().Dec(), "0");
  EXPECT_EQ(Uint256().Hex(), "0x0");
  // Decimal chunks of 19 digits keep their inner zeros.
  EXPECT_EQ(Uint256(10000000000000000000ull).Dec(), "10000000000000000000");
  EXPECT_EQ(Uint256(0, 1, 0, 0).Dec(), "18446744073709551616");
  EXPECT_EQ(Uint256::Max().Dec(),
            "115792089237316195423570985008687907853269984665640564039457584007913129639935");
  EXPECT_EQ(Uint256(0, 0, 0, kHi).Hex(), "0x8000000000000000000000000000000000000000000000000000000000000000");
}

}  // namespace
}  // namespace support
