// The optimal ate pairing of bn254, e: G1 × G2 → GT ⊂ Fp12, as EIP-197's
// pairing check needs it: a Miller loop over 6u + 2 with affine line steps
// (one batched inversion per step for all pairs), then the final
// exponentiation to the power (p^12 - 1)/r with Frobenius maps and cyclotomic
// squarings.
#pragma once

#include <span>

#include "curves/bn254_curve.h"
#include "curves/bn254_field.h"

namespace curves::bn254 {

// The product of the Miller loops f_{6u+2,q_i}(p_i), not yet exponentiated.
// Pairs with a point at infinity contribute 1.
// REQUIRES: p.size() == q.size(); every p_i on E, every q_i in G2.
Fp12 MillerLoop(std::span<const G1Affine> p, std::span<const G2Affine> q);

// f^((p^12 - 1)/r): 1 exactly when f is an r-th power.
Fp12 FinalExponentiation(const Fp12& f);

// e(p, q). REQUIRES: p on E, q in G2.
Fp12 Pairing(const G1Affine& p, const G2Affine& q);

// Whether Π e(p_i, q_i) = 1 (true for no pairs).
// REQUIRES: as MillerLoop.
bool PairingCheck(std::span<const G1Affine> p, std::span<const G2Affine> q);

// The Frobenius map f ↦ f^(p^k) for k = 1, 2, 3.
Fp12 Frobenius(const Fp12& f, int k);

// f^2 for f in the cyclotomic subgroup (f^(p^6 + 1) = 1, as after the easy
// part of the final exponentiation), cheaper than Square.
Fp12 CyclotomicSquare(const Fp12& f);

}  // namespace curves::bn254
