// The maps of field elements to G1 and G2 of EIP-2537 (MAP_FP_TO_G1 and
// MAP_FP2_TO_G2), which are the map_to_curve and clear_cofactor steps of
// RFC 9380's suites for BLS12-381: the simplified SWU map onto a curve
// isogenous to E (of degree 11 for G1, 3 for G2), the isogeny to E, and the
// cofactor clearing of bls12_381_curve.h.
#pragma once

#include "curves/bls12_381_curve.h"

namespace curves::bls12_381 {

G1Affine MapToG1(const Fp& u);
G2Affine MapToG2(const Fp2& u);

}  // namespace curves::bls12_381
