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

namespace {

// k mod q in base |x|, least significant digit first: four digits, since
// q < |x|^4.
std::array<uint64_t, 4> DigitsBaseXAbs(const Limbs<4>& k) {
  constexpr Limbs<4> kOrder = FrParams::kModulus;
  Limbs<4> rest = k;
  while (!Less(rest, kOrder)) Sub(rest, rest, kOrder);  // at most twice: k < 2^256 < 3q
  std::array<uint64_t, 4> digits;
  for (uint64_t& d : digits) {
    Limbs<4> quotient = DivSmall(rest, kXAbs);
    d = rest[0] - quotient[0] * kXAbs;
    rest = quotient;
  }
  return digits;
}

template <size_t kBytes>
Scalar<kBytes> BigEndian(uint128 v) {
  Scalar<kBytes> s{};
  for (size_t i = 0; i < kBytes; ++i) s[kBytes - 1 - i] = uint8_t(v >> (8 * i));
  return s;
}

}  // namespace

G2 MulInG2(const G2Affine& p, const Limbs<4>& k) {
  std::array<uint64_t, 4> d = DigitsBaseXAbs(k);
  std::array<Scalar<8>, 4> digits;
  for (size_t i = 0; i < 4; ++i) digits[i] = BigEndian<8>(d[i]);
  std::array<G2Affine, 4> points;
  points[0] = p;
  for (size_t i = 1; i < 4; ++i) {
    const G2Affine& prev = points[i - 1];
    // -ψ, on an affine point.
    points[i] = prev.infinity ? prev : G2Affine{prev.x.Conjugate() * kPsiX, -(prev.y.Conjugate() * kPsiY), false};
  }
  return MultiScalarMul<Fp2, G2Curve, 8>(points, digits);
}

G1 MsmInG1(std::span<const G1Affine> points, std::span<const Limbs<4>> scalars) {
  std::vector<G1Affine> split(2 * points.size());
  std::vector<Scalar<16>> halves(2 * points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    std::array<uint64_t, 4> d = DigitsBaseXAbs(scalars[i]);
    halves[2 * i] = BigEndian<16>(d[0] + uint128(d[1]) * kXAbs);  // below |x|^2 < 2^128
    halves[2 * i + 1] = BigEndian<16>(d[2] + uint128(d[3]) * kXAbs);
    const G1Affine& p = points[i];
    split[2 * i] = p;
    split[2 * i + 1] = p.infinity ? p : G1Affine{kBeta * p.x, -p.y, false};  // -φ(P) = x^2·P
  }
  return MultiScalarMul<Fp, G1Curve, 16>(split, halves);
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
