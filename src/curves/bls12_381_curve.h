// The groups of BLS12-381: G1 on E(Fp): y^2 = x^3 + 4, G2 on the M-type twist
// E'(Fp2): y^2 = x^3 + 4·(1 + u), both of prime order q inside their curves,
// with the endomorphisms that make the subgroup checks and the cofactor
// clearing of EIP-2537 cheap.
#pragma once

#include <cstdint>

#include "curves/bls12_381_field.h"
#include "curves/jacobian_point.h"

namespace curves::bls12_381 {

struct G1Curve {
  using Field = Fp;
  static constexpr Fp kB = Fp::FromUint(4);
};
struct G2Curve {
  using Field = Fp2;
  static constexpr Fp2 kB = {Fp::FromUint(4), Fp::FromUint(4)};
};

using G1Affine = AffinePoint<G1Curve>;
using G2Affine = AffinePoint<G2Curve>;
using G1 = JacobianPoint<G1Curve>;
using G2 = JacobianPoint<G2Curve>;

// |x| for the curve parameter x = -0xd201000000010000, which is negative.
inline constexpr uint64_t kXAbs = 0xd201000000010000;

// The generators of EIP-2537 (H1 and H2 there).
G1Affine G1Generator();
G2Affine G2Generator();

// Whether a point of the curve lies in the subgroup of order q, by Scott's
// endomorphism tests ("A note on group membership tests for G1, G2 and GT on
// BLS pairing-friendly curves", 2021): φ(P) = -x^2·P on G1 with φ(x, y) =
// (β·x, y), ψ(P) = x·P on G2. About 128 (G1) and 64 (G2) doublings instead
// of a 255-bit multiplication.
// REQUIRES: p.IsOnCurve().
bool IsInG1(const G1Affine& p);
bool IsInG2(const G2Affine& p);

// ψ = twist⁻¹ ∘ Frobenius ∘ twist on E'(Fp2).
G2 Psi(const G2& p);

// The cofactor clearing of the hash-to-curve maps (EIP-2537 and RFC 9380):
// G1 multiplies by h_eff = 1 - x; G2 computes h_eff·P as
// [x^2 - x - 1]·P + [x - 1]·ψ(P) + ψ^2(2·P) (Budroni and Pintore).
G1 ClearCofactor(const G1& p);
G2 ClearCofactor(const G2& p);

}  // namespace curves::bls12_381
