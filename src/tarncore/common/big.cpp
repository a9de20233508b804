/*
 * Generates one accessor per constant, each holding a function-local static, so even code running
 * during static initialisation gets a built value.
 */
#include "tarncore/common/big.h"

namespace tarncore::common {

#define TARNCORE_BIG_CONSTANT(name, value)  \
  const support::BigInt& name() {           \
    static const support::BigInt v(value);  \
    return v;                               \
  }
TARNCORE_BIG_CONSTANT(Big0, 0)
TARNCORE_BIG_CONSTANT(Big1, 1)
TARNCORE_BIG_CONSTANT(Big2, 2)
TARNCORE_BIG_CONSTANT(Big3, 3)
TARNCORE_BIG_CONSTANT(Big32, 32)
TARNCORE_BIG_CONSTANT(Big257, 257)
#undef TARNCORE_BIG_CONSTANT

}  // namespace tarncore::common
