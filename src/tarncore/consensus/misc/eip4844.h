// EIP-4844's price of blob gas, which BLOBBASEFEE (EIP-7516) reports, and
// its header rules: the blob gas used and the excess blob gas that follows
// from the parent's. This chain carries no blobs, so its own blocks use none
// and their excess stays 0; imported blocks are checked by the same rules.
#pragma once

#include <cstdint>
#include <optional>

#include "support/big_int.h"
#include "support/error.h"

namespace tarncore::consensus::misc {

// The base fee per blob gas at an excess blob gas:
// MinBlobGasPrice · e^(excess / BlobGasPriceUpdateFraction), by the EIP's
// integer approximation (fake_exponential). 1 at excess 0.
support::BigInt CalcBlobFee(uint64_t excess_blob_gas);

// factor · e^(numerator / denominator) by the Taylor series in integers, as
// the EIP defines it.
support::BigInt FakeExponential(const support::BigInt& factor, const support::BigInt& numerator,
                                const support::BigInt& denominator);

// The excess blob gas of a block whose parent had these (none before
// Cancun: 0): what the two exceed the target by, at least 0.
uint64_t CalcExcessBlobGas(std::optional<uint64_t> parent_excess, std::optional<uint64_t> parent_used);

// The blob fields of a Cancun header: both present, the gas used at most
// MaxBlobGasPerBlock and a whole number of blobs, the excess the parent's
// gives. "header is missing excessBlobGas", "header is missing blobGasUsed",
// "blob gas used %d exceeds maximum allowance %d", "blob gas used %d not a
// multiple of blob gas per blob %d", "invalid excessBlobGas: have %d, want
// %d, parentExcessBlobGas %d, parentBlobDataUsed %d".
support::Error VerifyEIP4844Header(std::optional<uint64_t> parent_excess, std::optional<uint64_t> parent_used,
                                   std::optional<uint64_t> excess, std::optional<uint64_t> used);

}  // namespace tarncore::consensus::misc
