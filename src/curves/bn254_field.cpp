#include "curves/bn254_field.h"

namespace curves {

// Instantiated once here so that every member compiles and the constants are
// checked even where no caller uses them yet.
template class PrimeField<bn254::FpParams>;
template class PrimeField<bn254::FrParams>;
template struct QuadraticExtension<bn254::Fp, bn254::Fp2Config>;
template struct CubicExtension<bn254::Fp2, bn254::Fp6Config>;
template struct QuadraticExtension<bn254::Fp6, bn254::Fp12Config>;

}  // namespace curves
