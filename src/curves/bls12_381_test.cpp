// Algebraic properties of the BLS12-381 arithmetic that no vector reaches:
// the tower's Frobenius and cyclotomic squaring, the group law, the subgroup
// checks on crafted points, the maps' results and the pairing's bilinearity.
#include <gtest/gtest.h>

#include <random>

#include "curves/bls12_381_curve.h"
#include "curves/bls12_381_field.h"
#include "curves/bls12_381_map.h"
#include "curves/bls12_381_pairing.h"

namespace curves::bls12_381 {
namespace {

constexpr Limbs<4> kOrder = FrParams::kModulus;

Fp RandomFp(std::mt19937_64& rng) {
  Limbs<6> a{};
  for (auto& l : a) l = rng();
  a[5] &= 0x0fffffffffffffff;
  return *Fp::FromLimbs(a);
}
Fp2 RandomFp2(std::mt19937_64& rng) { return {RandomFp(rng), RandomFp(rng)}; }
Fp6 RandomFp6(std::mt19937_64& rng) { return {RandomFp2(rng), RandomFp2(rng), RandomFp2(rng)}; }
Fp12 RandomFp12(std::mt19937_64& rng) { return {RandomFp6(rng), RandomFp6(rng)}; }

// A chain of products and squares evaluated at compile time, where the
// portable Montgomery loop runs, and again at run time, where this CPU may
// take the mulx/adx path: the two must agree.
constexpr std::array<Fp, 64> ProductChain(Fp a, Fp b) {
  std::array<Fp, 64> out{};
  for (size_t i = 0; i < out.size(); ++i) {
    a = i % 3 == 0 ? a.Square() : a * b;
    b = b + a;
    out[i] = a;
  }
  return out;
}

TEST(Bls12381Field, MontgomeryProductPathsAgree) {
  constexpr Fp a = Fp::FromHex("0x1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaaa");
  constexpr Fp b = Fp::FromHex("0x0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
  constexpr std::array<Fp, 64> at_compile_time = ProductChain(a, b);
  Fp ra = a, rb = b;
  EXPECT_EQ(ProductChain(ra, rb), at_compile_time);
}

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
  EXPECT_TRUE(kG1Generator.IsOnCurve());
  EXPECT_TRUE(kG2Generator.IsOnCurve());
  EXPECT_TRUE(IsInG1(kG1Generator));
  EXPECT_TRUE(IsInG2(kG2Generator));
  EXPECT_TRUE(Multiply(kG1Generator, kOrder).IsInfinity());
  EXPECT_TRUE(Multiply(kG2Generator, kOrder).IsInfinity());
}

TEST(Bls12381Curve, GroupLaw) {
  G1 g = G1::FromAffine(kG1Generator);
  G1 g2 = g.Double(), g3 = g2 + g;
  EXPECT_EQ(g + g, g2);
  EXPECT_EQ(g2 + g, g + g2);
  EXPECT_EQ(g3 + kG1Generator, g2.Double());
  EXPECT_TRUE((g3 + -g3).IsInfinity());
  EXPECT_EQ(g3 + G1::Infinity(), g3);
  EXPECT_EQ(G1::Infinity() + g3, g3);
  EXPECT_EQ(MulByXAbs(g), Multiply(kG1Generator, Limbs<1>{kXAbs}));

  G2 h = G2::FromAffine(kG2Generator);
  EXPECT_EQ(h.Double() + h, h + h.Double());
  EXPECT_EQ(h.Double().ToAffine(), (h + kG2Generator).ToAffine());
  EXPECT_EQ(MulByXAbs(h), Multiply(kG2Generator, Limbs<1>{kXAbs}));
  // ψ acts on G2 as multiplication by x, and the product through it is the
  // plain one for any 256-bit scalar.
  EXPECT_EQ(Psi(h), -MulByXAbs(h));
  std::mt19937_64 rng(6);
  for (Limbs<4> k : {Limbs<4>{}, Limbs<4>{1}, kOrder, Limbs<4>{~0ull, ~0ull, ~0ull, ~0ull},
                     Limbs<4>{rng(), rng(), rng(), rng()}, Limbs<4>{rng(), rng(), rng(), rng() >> 1}}) {
    EXPECT_EQ(MulInG2(kG2Generator, k), Multiply(kG2Generator, k));
  }
  EXPECT_TRUE(MulInG2(G2Affine::Infinity(), Limbs<4>{5}).IsInfinity());

  // The same for G1 through φ, and for sums of such products.
  G1Affine g1b = Multiply(kG1Generator, Limbs<4>{rng()}).ToAffine();
  for (Limbs<4> k : {Limbs<4>{}, kOrder, Limbs<4>{~0ull, ~0ull, ~0ull, ~0ull}, Limbs<4>{rng(), rng(), rng(), rng()}}) {
    EXPECT_EQ(MsmInG1({&kG1Generator, 1}, {&k, 1}), Multiply(kG1Generator, k));
    const G1Affine points[] = {kG1Generator, g1b, G1Affine::Infinity()};
    const Limbs<4> scalars[] = {k, Limbs<4>{7, 0, 0, 1}, Limbs<4>{3}};
    EXPECT_EQ(MsmInG1(points, scalars), Multiply(kG1Generator, k) + Multiply(g1b, scalars[1]));
  }
}

// Points of the curves outside the subgroups: x = 0, 1, 2, ... until x^3 + b
// is a square. The cofactors are far from 1, so such a point is almost never
// in the subgroup; clearing the cofactor brings it in.
TEST(Bls12381Curve, SubgroupChecksRefuseCraftedPoints) {
  int checked = 0;
  for (uint64_t i = 0; checked < 3; ++i) {
    Fp x = Fp::FromUint(i);
    if (auto y = (x.Square() * x + G1Curve::kB).Sqrt()) {
      G1Affine p{x, *y, false};
      ASSERT_TRUE(p.IsOnCurve());
      EXPECT_FALSE(IsInG1(p)) << i;
      EXPECT_FALSE(Multiply(p, kOrder).IsInfinity());
      G1Affine cleared = ClearCofactor(G1::FromAffine(p)).ToAffine();
      EXPECT_TRUE(IsInG1(cleared));
      EXPECT_TRUE(Multiply(cleared, kOrder).IsInfinity());
      ++checked;
    }
  }
}

TEST(Bls12381Curve, G2SubgroupCheckRefusesCraftedPoints) {
  int checked = 0;
  for (uint64_t i = 0; checked < 3; ++i) {
    Fp2 x{Fp::FromUint(i), Fp::One()};
    if (auto y = (x.Square() * x + G2Curve::kB).Sqrt()) {
      G2Affine p{x, *y, false};
      ASSERT_TRUE(p.IsOnCurve());
      EXPECT_FALSE(IsInG2(p)) << i;
      EXPECT_FALSE(Multiply(p, kOrder).IsInfinity());
      G2Affine cleared = ClearCofactor(G2::FromAffine(p)).ToAffine();
      EXPECT_TRUE(IsInG2(cleared));
      EXPECT_TRUE(Multiply(cleared, kOrder).IsInfinity());
      ++checked;
    }
  }
}

// Every element maps to a point of order q, the exceptional u = 0 (where the
// SWU map's denominator vanishes) among them.
TEST(Bls12381Map, ResultsAreOnTheCurveAndInTheSubgroup) {
  std::mt19937_64 rng(4);
  for (int i = 0; i < 4; ++i) {
    Fp u = i == 0 ? Fp::Zero() : RandomFp(rng);
    G1Affine p = MapToG1(u);
    EXPECT_TRUE(p.IsOnCurve());
    EXPECT_FALSE(p.infinity);
    EXPECT_TRUE(Multiply(p, kOrder).IsInfinity());
    if (i != 0) {
      EXPECT_EQ(MapToG1(-u), -p);  // the sign of u picks the root of y
    }

    Fp2 u2 = i == 0 ? Fp2::Zero() : RandomFp2(rng);
    G2Affine q = MapToG2(u2);
    EXPECT_TRUE(q.IsOnCurve());
    EXPECT_FALSE(q.infinity);
    EXPECT_TRUE(Multiply(q, kOrder).IsInfinity());
  }
}

TEST(Bls12381Field, Fp2SquareRoots) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 8; ++i) {
    Fp2 a = RandomFp2(rng);
    if (i == 1) a.c1 = Fp::Zero();              // a root in Fp
    if (i == 2) a = {Fp::Zero(), RandomFp(rng)};  // a purely imaginary square
    auto r = a.Square().Sqrt();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Square(), a.Square());
  }
  // 1 + u, the tower's sextic non-residue, is no square, nor is it times a square.
  Fp2 xi{Fp::One(), Fp::One()};
  EXPECT_FALSE(xi.Sqrt());
  EXPECT_FALSE((xi * Fp2{Fp::FromUint(7), Fp::FromUint(3)}.Square()).Sqrt());
}

TEST(Bls12381Pairing, IsBilinearAndNonDegenerate) {
  G1Affine p = kG1Generator;
  G2Affine q = kG2Generator;
  Limbs<1> a{0x123456}, b{0xabc}, ab{uint64_t{0x123456} * 0xabc};
  G1Affine ap = Multiply(p, a).ToAffine(), abp = Multiply(p, ab).ToAffine();
  G2Affine bq = Multiply(q, b).ToAffine(), abq = Multiply(q, ab).ToAffine();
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
