// Algebraic properties of the BLS12-381 arithmetic that no vector reaches:
// the tower's Frobenius and cyclotomic squaring, the group law, the subgroup
// checks on crafted points, the maps' results and the pairing's bilinearity.
#include <gtest/gtest.h>

#include <random>

#include "curves/bls12_381_curve.h"
#include "curves/bls12_381_field.h"
#include "curves/bls12_381_pairing.h"

namespace curves::bls12_381 {
namespace {

constexpr Limbs<4> kOrder = FrParams::kModulus;

std::array<uint8_t, 32> OrderBytes() {
  std::array<uint8_t, 32> b{};
  LimbsToBytes<4>(kOrder, std::span<uint8_t, 32>(b));
  return b;
}

Fp RandomFp(std::mt19937_64& rng) {
  Limbs<6> a{};
  for (auto& l : a) l = rng();
  a[5] &= 0x0fffffffffffffff;
  return *Fp::FromLimbs(a);
}
Fp2 RandomFp2(std::mt19937_64& rng) { return {RandomFp(rng), RandomFp(rng)}; }
Fp6 RandomFp6(std::mt19937_64& rng) { return {RandomFp2(rng), RandomFp2(rng), RandomFp2(rng)}; }
Fp12 RandomFp12(std::mt19937_64& rng) { return {RandomFp6(rng), RandomFp6(rng)}; }

TEST(Bls12381Field, FrobeniusIsThePthPower) {
  std::mt19937_64 rng(1);
  Fp12 a = RandomFp12(rng);
  Fp12 ap = a.Pow(kP);
  EXPECT_EQ(Frobenius(a), ap);
  EXPECT_EQ(Frobenius2(a), ap.Pow(kP));
}

TEST(Bls12381Field, CyclotomicSquareMatchesSquareInTheSubgroup) {
  std::mt19937_64 rng(2);
  Fp12 a = RandomFp12(rng);
  // a^((p^6 - 1)(p^2 + 1)) lies in the cyclotomic subgroup.
  Fp12 b = a.Conjugate() * a.Inverse();
  b = Frobenius2(b) * b;
  EXPECT_EQ(CyclotomicSquare(b), b.Square());
  EXPECT_NE(CyclotomicSquare(a), a.Square());  // and only there
}

TEST(Bls12381Curve, GeneratorsAreOnTheCurveAndOfOrderQ) {
  EXPECT_TRUE(G1Generator().IsOnCurve());
  EXPECT_TRUE(G2Generator().IsOnCurve());
  EXPECT_TRUE(IsInG1(G1Generator()));
  EXPECT_TRUE(IsInG2(G2Generator()));
  auto q = OrderBytes();
  EXPECT_TRUE(G1(G1Generator()).Mul(q).IsInfinity());
  EXPECT_TRUE(G2(G2Generator()).Mul(q).IsInfinity());
}

TEST(Bls12381Curve, GroupLaw) {
  G1 g(G1Generator());
  G1 g2 = g.Double(), g3 = g2 + g;
  EXPECT_EQ(g + g, g2);
  EXPECT_EQ(g2 + g, g + g2);
  EXPECT_EQ(g3 + G1Generator(), g2.Double());
  EXPECT_TRUE((g3 - g3).IsInfinity());
  EXPECT_EQ(g3 + G1(), g3);
  EXPECT_EQ(G1() + g3, g3);
  uint8_t five[] = {5};
  EXPECT_EQ(g.Mul(five), g2.Double() + g);
  EXPECT_EQ(g.MulU64(5).ToAffine(), (g2.Double() + g).ToAffine());
  uint8_t zero[] = {0, 0};
  EXPECT_TRUE(g.Mul(zero).IsInfinity());

  G2 h(G2Generator());
  EXPECT_EQ(h.Double() + h, h + h.Double());
  EXPECT_EQ(h.Double().ToAffine(), (h + G2Generator()).ToAffine());
}

// Points of the curves outside the subgroups: x = 0, 1, 2, ... until x^3 + b
// is a square. The cofactors are far from 1, so such a point is almost never
// in the subgroup; clearing the cofactor brings it in.
TEST(Bls12381Curve, SubgroupChecksRefuseCraftedPoints) {
  int checked = 0;
  for (uint64_t i = 0; checked < 3; ++i) {
    Fp x = Fp::FromUint(i);
    if (auto y = (x.Square() * x + G1Curve::kB).Sqrt()) {
      G1Affine p = G1Affine::At(x, *y);
      ASSERT_TRUE(p.IsOnCurve());
      EXPECT_FALSE(IsInG1(p)) << i;
      EXPECT_FALSE(G1(p).Mul(OrderBytes()).IsInfinity());
      G1Affine cleared = ClearCofactor(G1(p)).ToAffine();
      EXPECT_TRUE(IsInG1(cleared));
      EXPECT_TRUE(G1(cleared).Mul(OrderBytes()).IsInfinity());
      ++checked;
    }
  }
}

TEST(Bls12381Pairing, IsBilinearAndNonDegenerate) {
  G1Affine p = G1Generator();
  G2Affine q = G2Generator();
  uint8_t a[] = {0x12, 0x34, 0x56}, b[] = {0x0a, 0xbc};
  uint8_t ab[] = {0xc3, 0x69, 0xcb, 0x28};  // 0x123456·0xabc
  G1Affine ap = G1(p).Mul(a).ToAffine(), abp = G1(p).Mul(ab).ToAffine();
  G2Affine bq = G2(q).Mul(b).ToAffine(), abq = G2(q).Mul(ab).ToAffine();
  Fp12 e = Pairing(ap, bq);
  EXPECT_FALSE(e.IsOne());
  EXPECT_EQ(e, Pairing(abp, q));
  EXPECT_EQ(e, Pairing(p, abq));
  EXPECT_EQ(Pairing(p, -q), Pairing(-p, q));
  EXPECT_TRUE(Pairing(p, G2Affine::Infinity()).IsOne());
  EXPECT_TRUE(Pairing(G1Affine::Infinity(), q).IsOne());
  // e has order q.
  EXPECT_TRUE(e.Pow(kOrder).IsOne());

  G2Prepared pq(q), pabq(abq), pnq(-q);
  PairingInput balanced[] = {{abp, &pq}, {-p, &pabq}};
  EXPECT_TRUE(PairingProductIsOne(balanced));
  PairingInput unbalanced[] = {{abp, &pq}, {p, &pabq}};
  EXPECT_FALSE(PairingProductIsOne(unbalanced));
  PairingInput with_infinity[] = {{G1Affine::Infinity(), &pq}, {ap, &pnq}, {ap, &pq}};
  EXPECT_TRUE(PairingProductIsOne(with_infinity));
}

}  // namespace
}  // namespace curves::bls12_381
