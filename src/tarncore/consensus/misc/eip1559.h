// The fee market of EIP-1559 (London): each block's base fee follows from
// its parent's, and the fork block doubles the gas limit its limit is
// measured against (the target stays where the limit was).
#pragma once

#include <optional>

#include "support/big_int.h"
#include "support/error.h"
#include "tarncore/params/config.h"

namespace tarncore::consensus::misc {

// What a child of parent is measured against, from the parent's fields.
struct ParentFees {
  support::BigInt number;
  support::BigInt gas_limit;
  support::BigInt gas_used;
  std::optional<support::BigInt> base_fee;  // none before London
};

// The base fee of the block after parent: the initial base fee at the fork
// block; else the parent's, raised or lowered by up to an eighth as its gas
// used was above or below its target (half its limit), raised by at least 1.
support::BigInt CalcBaseFee(const params::ChainConfig& config, const ParentFees& parent);

// The parent gas limit a block's gas limit may move from: doubled at the
// London block.
support::BigInt ParentGasLimit(const params::ChainConfig& config, const ParentFees& parent);

// A London block's base fee: "header is missing baseFee", or "invalid
// baseFee: have %v, want %v, parentBaseFee %v, parentGasUsed %v".
support::Error VerifyEip1559BaseFee(const params::ChainConfig& config, const ParentFees& parent,
                                    const std::optional<support::BigInt>& base_fee);

}  // namespace tarncore::consensus::misc
