// The fields of the BLS12-381 curve of EIPs 2537 and 4844: the base field Fp
// (381 bits, six limbs), its tower Fp2 = Fp[u]/(u^2 + 1),
// Fp6 = Fp2[v]/(v^3 - (1 + u)), Fp12 = Fp6[w]/(w^2 - v), and the scalar
// field Fr (the order q of the groups G1, G2 and GT).
//
// Besides the tower the header holds what the curve code needs of it: the
// Frobenius maps of Fp12 and the squaring of its cyclotomic subgroup, which
// the final exponentiation of the pairing runs on.
#pragma once

#include "curves/cubic_extension.h"
#include "curves/prime_field.h"
#include "curves/quadratic_extension.h"

namespace curves::bls12_381 {

struct FpParams {
  static constexpr Limbs<6> kModulus = LimbsFromHex<6>(
      "0x1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaab");
};
using Fp = PrimeField<FpParams>;

struct FrParams {
  static constexpr Limbs<4> kModulus =
      LimbsFromHex<4>("0x73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001");
};
using Fr = PrimeField<FrParams>;

using Fp2Config = MinusOneNonResidue<Fp>;  // u^2 = -1
using Fp2 = QuadraticExtension<Fp, Fp2Config>;

struct Fp6Config {
  // (1 + u)·(a0 + a1·u) = (a0 - a1) + (a0 + a1)·u
  static constexpr Fp2 MulByNonResidue(const Fp2& a) { return {a.c0 - a.c1, a.c0 + a.c1}; }
};
using Fp6 = CubicExtension<Fp2, Fp6Config>;

using Fp12Config = CubicGeneratorNonResidue<Fp6>;  // w^2 = v
using Fp12 = QuadraticExtension<Fp6, Fp12Config>;

// The integer p as limbs, for exponents derived from it.
inline constexpr Limbs<6> kP = FpParams::kModulus;

// a^p and a^(p^2): the Frobenius map and its square.
Fp12 Frobenius(const Fp12& a);
Fp12 Frobenius2(const Fp12& a);

// a^2 for a in the cyclotomic subgroup (a^(p^6 + 1) = 1, as after the easy
// part of the final exponentiation), in six squarings of Fp2 where Square
// takes twelve multiplications.
// REQUIRES: a is in the cyclotomic subgroup; the result is wrong otherwise.
Fp12 CyclotomicSquare(const Fp12& a);

}  // namespace curves::bls12_381
