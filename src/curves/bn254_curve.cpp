#include "curves/bn254_curve.h"

#include "curves/bn254_frobenius.h"

namespace curves::bn254 {

using namespace frobenius;

G2Affine Psi(const G2Affine& q) {
  return {q.x.Conjugate() * kGamma1[2], q.y.Conjugate() * kGamma1[3], q.infinity};
}

G2Affine Psi2(const G2Affine& q) { return {q.x.Scale(kGamma2[2].c0), q.y.Scale(kGamma2[3].c0), q.infinity}; }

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
