#include "curves/bls12_381_curve.h"

#include "curves/msm.h"

namespace curves::bls12_381 {
namespace {

// The primitive cube root of unity β of Fp for which φ acts on G1 as
// multiplication by -x^2 (the other root, β^2, gives x^2 - 1).
constexpr Fp kBeta = Fp::FromHex(
    "0x5f19672fdf76ce51ba69c6076a0f77eaddb3a93be6f89688de17d813620a00022e01fffffffefffe");

// ψ(x, y) = (conj(x)·c1, conj(y)·c2) with c1 = 1/(1 + u)^((p - 1)/3) and
// c2 = 1/(1 + u)^((p - 1)/2).
constexpr Fp2 kXi{Fp::One(), Fp::One()};
constexpr Fp2 kPsiX = kXi.Pow(DivSmall(kP, 3)).Inverse();
constexpr Fp2 kPsiY = kXi.Pow(DivSmall(kP, 2)).Inverse();

template <class Point>
Point DoubleAndAddXAbs(const Point& p) {
  Point r = p;
  for (int i = 62; i >= 0; --i) {
    r = r.Double();
    if ((kXAbs >> i) & 1) r += p;
  }
  return r;
}

// x·P for the negative curve parameter x.
template <class Point>
Point MulByX(const Point& p) {
  return -MulByXAbs(p);
}

}  // namespace

bool IsInG1(const G1Affine& p) {
  if (p.infinity) return true;
  // x^2·P = -φ(P), x^2 = |x|^2.
  G1 lhs = MulByXAbs(MulByXAbs(G1::FromAffine(p)));
  return lhs == G1::FromAffine({kBeta * p.x, -p.y, false});
}

bool IsInG2(const G2Affine& p) {
  if (p.infinity) return true;
  G2 q = G2::FromAffine(p);
  return Psi(q) == MulByX(q);
}

G2 Psi(const G2& p) { return {p.x.Conjugate() * kPsiX, p.y.Conjugate() * kPsiY, p.z.Conjugate()}; }

G2 MulInG2(const G2Affine& p, const Limbs<4>& k) {
  constexpr Limbs<4> kOrder = FrParams::kModulus;
  Limbs<4> rest = k;
  while (!Less(rest, kOrder)) Sub(rest, rest, kOrder);  // at most twice: k < 2^256 < 3q
  std::array<Scalar<8>, 4> digits;
  for (Scalar<8>& d : digits) {
    Limbs<4> quotient = DivSmall(rest, kXAbs);
    uint64_t digit = rest[0] - quotient[0] * kXAbs;
    LimbsToBytes<1>(Limbs<1>{digit}, std::span<uint8_t, 8>(d));
    rest = quotient;
  }
  // q < |x|^4, so rest is zero now.
  std::array<G2Affine, 4> points;
  points[0] = p;
  for (size_t i = 1; i < 4; ++i) {
    const G2Affine& prev = points[i - 1];
    // -ψ, on an affine point.
    points[i] = prev.infinity ? prev : G2Affine{prev.x.Conjugate() * kPsiX, -(prev.y.Conjugate() * kPsiY), false};
  }
  return MultiScalarMul<Fp2, G2Curve, 8>(points, digits);
}

G1 MulByXAbs(const G1& p) { return DoubleAndAddXAbs(p); }
G2 MulByXAbs(const G2& p) { return DoubleAndAddXAbs(p); }

G1 ClearCofactor(const G1& p) { return MulByXAbs(p) + p; }

G2 ClearCofactor(const G2& p) {
  G2 t1 = MulByX(p);
  G2 t2 = Psi(p);
  G2 t3 = Psi(Psi(p.Double()));
  t3 += -t2;
  t2 = MulByX(t1 + t2);
  t3 += t2;
  t3 += -t1;
  return t3 + -p;
}

}  // namespace curves::bls12_381
