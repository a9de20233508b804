// Shared small big-integer constants.
#pragma once

#include "support/big_int.h"

namespace tarncore::common {

// 0, 1, 2, 3, 32 and 257; built once, on first use.
const support::BigInt& Big0();
const support::BigInt& Big1();
const support::BigInt& Big2();
const support::BigInt& Big3();
const support::BigInt& Big32();
const support::BigInt& Big257();

}  // namespace tarncore::common
