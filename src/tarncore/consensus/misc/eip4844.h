// EIP-4844's price of blob gas, which BLOBBASEFEE (EIP-7516) reports.
#pragma once

#include <cstdint>

#include "support/big_int.h"

namespace tarncore::consensus::misc {

// The base fee per blob gas at an excess blob gas:
// MinBlobGasPrice · e^(excess / BlobGasPriceUpdateFraction), by the EIP's
// integer approximation (fake_exponential). 1 at excess 0.
support::BigInt CalcBlobFee(uint64_t excess_blob_gas);

// factor · e^(numerator / denominator) by the Taylor series in integers, as
// the EIP defines it.
support::BigInt FakeExponential(const support::BigInt& factor, const support::BigInt& numerator,
                                const support::BigInt& denominator);

}  // namespace tarncore::consensus::misc
