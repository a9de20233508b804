// The groups of BLS12-381: G1 on E(Fp): y^2 = x^3 + 4, G2 on the M-type twist
// E'(Fp2): y^2 = x^3 + 4·(1 + u), both of prime order q inside their curves,
// with the endomorphisms that make the subgroup checks and the cofactor
// clearing of EIP-2537 cheap.
#pragma once

#include <cstdint>
#include <span>

#include "curves/bls12_381_field.h"
#include "curves/weierstrass.h"

namespace curves::bls12_381 {

struct G1Curve {
  static constexpr Fp kB = Fp::FromUint(4);
};
struct G2Curve {
  static constexpr Fp2 kB = {Fp::FromUint(4), Fp::FromUint(4)};
};

using G1Affine = AffinePoint<Fp, G1Curve>;
using G2Affine = AffinePoint<Fp2, G2Curve>;
using G1 = JacobianPoint<Fp, G1Curve>;
using G2 = JacobianPoint<Fp2, G2Curve>;

// |x| for the curve parameter x = -0xd201000000010000, which is negative.
inline constexpr uint64_t kXAbs = 0xd201000000010000;

// The generators of EIP-2537 (H1 and H2 there).
inline constexpr G1Affine kG1Generator{
    Fp::FromHex("0x17f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586c55e83ff97a1aeffb3af00adb22c6bb"),
    Fp::FromHex("0x08b3f481e3aaa0f1a09e30ed741d8ae4fcf5e095d5d00af600db18cb2c04b3edd03cc744a2888ae40caa232946c5e7e1"),
    false};
inline constexpr G2Affine kG2Generator{
    {Fp::FromHex("0x024aa2b2f08f0a91260805272dc51051c6e47ad4fa403b02b4510b647ae3d1770bac0326a805bbefd48056c8c121bdb8"),
     Fp::FromHex("0x13e02b6052719f607dacd3a088274f65596bd0d09920b61ab5da61bbdc7f5049334cf11213945d57e5ac7d055d042b7e")},
    {Fp::FromHex("0x0ce5d527727d6e118cc9cdc6da2e351aadfd9baa8cbdd3a76d429a695160d12c923ac9cc3baca289e193548608b82801"),
     Fp::FromHex("0x0606c4a02ea734cc32acd2b02bc28b99cb3e287e85a763af267492ab572e99ab3f370d275cec1da1aaa9075ff05f79be")},
    false};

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

// k·P for P in G2 and any 256-bit k, through ψ: k mod q written in base |x|
// has four digits of 64 bits, and |x|^i·P = (-ψ)^i(P), so the product is an
// MSM of four 64-bit scalars (64 doublings where a plain product takes 256).
// REQUIRES: IsInG2(p).
G2 MulInG2(const G2Affine& p, const Limbs<4>& k);

// Σ k_i·P_i for P_i in G1 and any 256-bit k_i, through φ: k mod q =
// a + b·x^2 with a, b < 2^128 (two base-|x| digits each), and x^2·P = -φ(P),
// so each pair becomes two of 128-bit scalars over one chain of 128 doublings
// where a plain product takes 256. Best for a few pairs: the table of odd
// multiples per point doubles.
// REQUIRES: IsInG1 for every point; scalars.size() == points.size().
G1 MsmInG1(std::span<const G1Affine> points, std::span<const Limbs<4>> scalars);

// |x|·P, by double-and-add (|x| has six bits set).
G1 MulByXAbs(const G1& p);
G2 MulByXAbs(const G2& p);

}  // namespace curves::bls12_381
