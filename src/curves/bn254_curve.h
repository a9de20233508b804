// The bn254 (alt_bn128) groups of EIPs 196 and 197: G1 = E(Fp) for
// E: y^2 = x^3 + 3, all of prime order r; G2, the order-r subgroup of the
// sextic twist E': y^2 = x^3 + 3/(9 + u) over Fp2.
#pragma once

#include <optional>

#include "curves/bn254_field.h"
#include "curves/weierstrass.h"

namespace curves::bn254 {

struct G1Curve {
  static constexpr Fp kB = Fp::FromHex("0x3");
};
struct G2Curve {
  static constexpr Fp2 kB = Fp2{Fp::FromHex("0x3"), Fp::Zero()} * Fp2{Fp::FromHex("0x9"), Fp::One()}.Inverse();
};

using G1Affine = AffinePoint<Fp, G1Curve>;
using G1 = JacobianPoint<Fp, G1Curve>;
using G2Affine = AffinePoint<Fp2, G2Curve>;
using G2 = JacobianPoint<Fp2, G2Curve>;

// The curve parameter u (p and r are polynomials in it).
inline constexpr uint64_t kU = 4965661367192848881;

inline constexpr G1Affine kG1Generator{Fp::FromHex("0x1"), Fp::FromHex("0x2"), false};
// EIP-197's P2.
inline constexpr G2Affine kG2Generator{
    {Fp::FromHex("0x1800deef121f1e76426a00665e5c4479674322d4f75edadd46debd5cd992f6ed"),
     Fp::FromHex("0x198e9393920d483a7260bfb731fb5d25f1aa493335a9e71297e485b7aef312c2")},
    {Fp::FromHex("0x12c85ea5db8c6deb4aab71808dcb408fe3d1e7690c43d37b4ce6cc0166fa7daa"),
     Fp::FromHex("0x090689d0585ff075ec9e99ad690c3395bc4b313370b38ef355acdadcd122975b")},
    false};

// The twist's endomorphism ψ = untwist ∘ Frobenius ∘ twist:
// ψ(x, y) = (x^p·ξ^((p-1)/3), y^p·ξ^((p-1)/2)); on G2 it is multiplication by p.
G2Affine Psi(const G2Affine& q);
// ψ^2(x, y) = (x·ξ^((p^2-1)/3), y·ξ^((p^2-1)/2)).
G2Affine Psi2(const G2Affine& q);

// k = k1 + k2·λ (mod r) with |k1|, |k2| < 2^128, where λ is the cube root of
// unity mod r with λ·(x, y) = (β·x, y) on G1 (β a cube root of unity in Fp).
struct ScalarSplit {
  Limbs<2> k1, k2;  // magnitudes
  bool k1_negative = false, k2_negative = false;
};
// The split of any 256-bit k (reduced mod r first), by Babai rounding in the
// GLV lattice, or nullopt if the halves came out too long (never, for the
// constants below; the caller then takes the plain multiple).
std::optional<ScalarSplit> SplitScalar(const Limbs<4>& k);

// k·p for p in G1 and any 256-bit k, as k1·p + k2·φ(p) with φ(x, y) =
// (β·x, y): half the doublings of Multiply.
G1 MultiplyG1(const G1Affine& p, const Limbs<4>& k);

// Whether q, a point of the twist, lies in G2 (has order r or is infinity).
// REQUIRES: q on the twist.
bool IsInG2(const G2Affine& q);

}  // namespace curves::bn254
