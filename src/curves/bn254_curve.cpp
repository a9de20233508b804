#include "curves/bn254_curve.h"

namespace curves::bn254 {

bool IsInG2(const G2Affine& q) { return Multiply(q, FrParams::kModulus).IsInfinity(); }

}  // namespace curves::bn254
