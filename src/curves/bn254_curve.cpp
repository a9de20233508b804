#include "curves/bn254_curve.h"

#include <algorithm>
#include <utility>

#include "curves/bn254_frobenius.h"

namespace curves::bn254 {

using namespace frobenius;

G2Affine Psi(const G2Affine& q) {
  return {q.x.Conjugate() * kGamma1[2], q.y.Conjugate() * kGamma1[3], q.infinity};
}

G2Affine Psi2(const G2Affine& q) { return {q.x.Scale(kGamma2[2].c0), q.y.Scale(kGamma2[3].c0), q.infinity}; }

namespace {

// The GLV lattice {(a, b): a + b·λ ≡ 0 (mod r)} has the short basis
// (A1, B1), (-B1, B2) with A1 = 6u^2 + 4u + 1, B1 = 2u + 1, B2 = 6u^2 + 2u
// (A1·B2 + B1^2 = r). G1 and G2 are round(2^256·B2/r) and round(2^256·B1/r),
// which turn Babai's roundings c1 = round(k·B2/r), c2 = round(k·B1/r) into a
// product and a shift (off by at most one, which only lengthens the halves
// by a bit).
constexpr Limbs<2> kA1{0x0be4e1541221250b, 0x6f4d8248eeb859fd};
constexpr Limbs<1> kB1{0x89d3256894d213e3};
constexpr Limbs<2> kB2{0x8211bbeb7d4f1128, 0x6f4d8248eeb859fc};
constexpr Limbs<3> kG1Round{0x7a7bd9d4391eb18e, 0x4ccef014a773d2cf, 0x2};
constexpr Limbs<2> kG2Round{0xd91d232ec7e0b3d7, 0x2};
constexpr uint128 Join(const Limbs<2>& a) { return uint128(a[1]) << 64 | a[0]; }
static_assert(Join(kA1) == uint128(6) * kU * kU + 4 * uint128(kU) + 1, "A1 = 6u^2 + 4u + 1");
static_assert(kB1[0] == 2 * kU + 1, "B1 = 2u + 1");
static_assert(Join(kB2) == uint128(6) * kU * kU + 2 * uint128(kU), "B2 = 6u^2 + 2u");
static_assert(
    [] {
      Limbs<4> det = MulWide(kA1, kB2), b1b1{};
      Limbs<2> sq = MulWide(kB1, kB1);
      b1b1[0] = sq[0], b1b1[1] = sq[1];
      Add(det, det, b1b1);
      return det == FrParams::kModulus;
    }(),
    "A1·B2 + B1^2 = r");

// β with (β·x, y) = λ·(x, y) for λ = 0xb3c4d79d41a917585bfc41088d8daaa78b17ea66b99c90dd.
constexpr Fp kBeta = Fp::FromHex("0x59e26bcea0d48bacd4f263f1acdb5c4f5763473177fffffe");
static_assert((kBeta * kBeta * kBeta).IsOne() && !kBeta.IsOne(), "β is a cube root of unity");

template <size_t N>
Limbs<4> Widen(const Limbs<N>& a) {
  Limbs<4> r{};
  for (size_t i = 0; i < N && i < 4; ++i) r[i] = a[i];
  return r;
}

// The magnitude and sign of a two's-complement value, or nullopt when the
// magnitude needs more than 128 bits.
std::optional<std::pair<Limbs<2>, bool>> Signed128(Limbs<4> v) {
  bool negative = v[3] >> 63;
  if (negative) Sub(v, Limbs<4>{}, v);
  if (v[2] != 0 || v[3] != 0) return std::nullopt;
  return std::pair{Limbs<2>{v[0], v[1]}, negative};
}

}  // namespace

std::optional<ScalarSplit> SplitScalar(const Limbs<4>& k_in) {
  Limbs<4> k = k_in;
  while (!Less(k, FrParams::kModulus)) Sub(k, k, FrParams::kModulus);
  Limbs<7> p1 = MulWide(k, kG1Round);
  Limbs<6> p2 = MulWide(k, kG2Round);
  const Limbs<2> c1{p1[4], p1[5]};
  const Limbs<1> c2{p2[4]};
  if (p1[6] != 0 || p2[5] != 0) return std::nullopt;
  // k1 = k - c1·A1 - c2·B1, k2 = c2·B2 - c1·B1, both mod 2^256.
  Limbs<4> k1 = k, k2 = Widen(MulWide(c2, kB2));
  Sub(k1, k1, Widen(MulWide(c1, kA1)));
  Sub(k1, k1, Widen(MulWide(c2, kB1)));
  Sub(k2, k2, Widen(MulWide(c1, kB1)));
  auto s1 = Signed128(k1), s2 = Signed128(k2);
  if (!s1 || !s2) return std::nullopt;
  return ScalarSplit{s1->first, s2->first, s1->second, s2->second};
}

G1 MultiplyG1(const G1Affine& p, const Limbs<4>& k) {
  auto split = SplitScalar(k);
  if (p.infinity || !split) return Multiply(p, k);
  std::array<int8_t, 129> d1{}, d2{};
  size_t len1 = WindowNaf(split->k1, d1), len2 = WindowNaf(split->k2, d2);
  auto t1 = OddMultiples(split->k1_negative ? -p : p);
  // φ of each odd multiple of p is the same multiple of φ(p).
  std::array<G1Affine, 8> t2;
  for (size_t i = 0; i < t1.size(); ++i) {
    t2[i] = {t1[i].x * kBeta, t1[i].y, t1[i].infinity};
    if (split->k1_negative != split->k2_negative) t2[i] = -t2[i];
  }
  G1 r = G1::Infinity();
  for (size_t i = std::max(len1, len2); i-- > 0;) {
    r = r.Double();
    AddDigit(r, t1, d1[i]);
    AddDigit(r, t2, d2[i]);
  }
  return r;
}

// 6u^2 ≡ p (mod r).
constexpr Limbs<2> kSixUSquared = [] {
  uint128 s = uint128(kU) * kU * 6;
  return Limbs<2>{uint64_t(s), uint64_t(s >> 64)};
}();

// Q is in G2 exactly when ψ(Q) = [6u^2]Q. On G2, ψ acts as [p] = [6u^2]. For
// the converse, split Q = Q_r + Q_h by the orders r and h = 2p - r (coprime);
// both parts satisfy the equation. ψ obeys ψ^2 - tψ + p = 0 with t = 6u^2 + 1,
// so ψ(Q_h) = [λ]Q_h with λ = 6u^2 gives [λ^2 - tλ + p]Q_h = [r]Q_h = 0, and
// an order dividing h forces Q_h = 0. A 127-bit multiple instead of the
// 254-bit [r]Q.
bool IsInG2(const G2Affine& q) {
  if (q.infinity) return true;
  return Multiply(q, kSixUSquared) == G2::FromAffine(Psi(q));
}

}  // namespace curves::bn254
