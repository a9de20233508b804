#include "curves/bls12_381_field.h"

namespace curves {

template class PrimeField<bls12_381::FpParams>;
template class PrimeField<bls12_381::FrParams>;
template struct QuadraticExtension<bls12_381::Fp, bls12_381::Fp2Config>;
template struct CubicExtension<bls12_381::Fp2, bls12_381::Fp6Config>;
template struct QuadraticExtension<bls12_381::Fp6, bls12_381::Fp12Config>;

namespace bls12_381 {
namespace {

constexpr Fp2 kXi{Fp::One(), Fp::One()};

// w^(p - 1) = ξ^((p - 1)/6) and its powers: w^(i·p) = w^i·γ_i for the
// coefficient of w^i. Over p^2 the constants are the norms γ_i·conj(γ_i),
// which lie in Fp.
struct FrobeniusConstants {
  Fp2 gamma[6];
  Fp delta[6];
};

constexpr FrobeniusConstants ComputeFrobeniusConstants() {
  FrobeniusConstants c{};
  Fp2 g1 = kXi.Pow(DivSmall(kP, 6));  // p ≡ 1 (mod 6)
  Fp2 g = Fp2::One();
  for (int i = 0; i < 6; ++i) {
    c.gamma[i] = g;
    c.delta[i] = (g * g.Conjugate()).c0;
    g *= g1;
  }
  return c;
}

constexpr FrobeniusConstants kFrob = ComputeFrobeniusConstants();

// (a + b·s)^2 in Fp4 = Fp2[s]/(s^2 - ξ): three squarings of Fp2.
struct Fp4Square {
  Fp2 c0, c1;
};
inline Fp4Square SquareFp4(const Fp2& a, const Fp2& b) {
  Fp2 t0 = a.Square(), t1 = b.Square();
  return {t0 + Fp6Config::MulByNonResidue(t1), (a + b).Square() - t0 - t1};
}

}  // namespace

Fp12 Frobenius(const Fp12& a) {
  const Fp2* g = kFrob.gamma;
  return {{a.c0.c0.Conjugate(), a.c0.c1.Conjugate() * g[2], a.c0.c2.Conjugate() * g[4]},
          {a.c1.c0.Conjugate() * g[1], a.c1.c1.Conjugate() * g[3], a.c1.c2.Conjugate() * g[5]}};
}

Fp12 Frobenius2(const Fp12& a) {
  const Fp* d = kFrob.delta;
  return {{a.c0.c0, a.c0.c1.Scale(d[2]), a.c0.c2.Scale(d[4])},
          {a.c1.c0.Scale(d[1]), a.c1.c1.Scale(d[3]), a.c1.c2.Scale(d[5])}};
}

// Granger and Scott, "Faster Squaring in the Cyclotomic Subgroup of Sixth
// Degree Extensions" (2010): a is taken as three elements of Fp4, paired as
// (1, w^3), (w, w^4), (w^2, w^5), and each squared.
Fp12 CyclotomicSquare(const Fp12& a) {
  Fp2 z0 = a.c0.c0, z4 = a.c0.c1, z3 = a.c0.c2;
  Fp2 z2 = a.c1.c0, z1 = a.c1.c1, z5 = a.c1.c2;

  Fp4Square s = SquareFp4(z0, z1);
  z0 = (s.c0 - z0).Double() + s.c0;  // 3·t0 - 2·z0
  z1 = (s.c1 + z1).Double() + s.c1;  // 3·t1 + 2·z1

  Fp4Square s2 = SquareFp4(z2, z3);
  Fp4Square s4 = SquareFp4(z4, z5);
  z4 = (s2.c0 - z4).Double() + s2.c0;
  z5 = (s2.c1 + z5).Double() + s2.c1;

  Fp2 t = Fp6Config::MulByNonResidue(s4.c1);
  z2 = (t + z2).Double() + t;
  z3 = (s4.c0 - z3).Double() + s4.c0;

  return {{z0, z4, z3}, {z2, z1, z5}};
}

}  // namespace bls12_381
}  // namespace curves
