// The fields of the bn254 (alt_bn128) curve of EIPs 196 and 197: the base
// field Fp, its tower Fp2 = Fp[u]/(u^2 + 1), Fp6 = Fp2[v]/(v^3 - (9 + u)),
// Fp12 = Fp6[w]/(w^2 - v), and the scalar field Fr (the group order r).
#pragma once

#include "curves/cubic_extension.h"
#include "curves/prime_field.h"
#include "curves/quadratic_extension.h"

namespace curves::bn254 {

struct FpParams {
  // p = 21888242871839275222246405745257275088696311157297823662689037894645226208583
  static constexpr Limbs<4> kModulus =
      LimbsFromHex<4>("0x30644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd47");
};
using Fp = PrimeField<FpParams>;

struct FrParams {
  // r = 21888242871839275222246405745257275088548364400416034343698204186575808495617
  static constexpr Limbs<4> kModulus =
      LimbsFromHex<4>("0x30644e72e131a029b85045b68181585d2833e84879b9709143e1f593f0000001");
};
using Fr = PrimeField<FrParams>;

using Fp2Config = MinusOneNonResidue<Fp>;  // u^2 = -1
using Fp2 = QuadraticExtension<Fp, Fp2Config>;

struct Fp6Config {
  // (9 + u)·(a0 + a1·u) = (9·a0 - a1) + (9·a1 + a0)·u
  static constexpr Fp2 MulByNonResidue(const Fp2& a) {
    Fp2 a8 = a.Double().Double().Double();
    return {a8.c0 + a.c0 - a.c1, a8.c1 + a.c1 + a.c0};
  }
};
using Fp6 = CubicExtension<Fp2, Fp6Config>;

using Fp12Config = CubicGeneratorNonResidue<Fp6>;  // w^2 = v
using Fp12 = QuadraticExtension<Fp6, Fp12Config>;

}  // namespace curves::bn254
