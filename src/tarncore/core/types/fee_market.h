// The fee market's reads of blocks and transactions (EIP-1559).
#pragma once

#include <optional>

#include "support/big_int.h"
#include "tarncore/core/types/header.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/params/config.h"

namespace tarncore::core::types {

// The base fee a header carries; none for a block before London.
std::optional<support::BigInt> BlockBaseFee(const Header& header);
// The same, zero for a block before London.
inline support::BigInt HeaderBaseFee(const Header& header) { return BlockBaseFee(header).value_or(support::BigInt()); }

// The base fee of the block after parent under config; zero when that
// block is before London. At the fork block the initial base fee; after it
// the parent's, raised or lowered by up to an eighth as its gas used was
// above or below its target (half its limit), raised by at least 1.
support::BigInt NextBaseFee(const params::ChainConfig& config, const Header& parent);

// The gas limit the limit of the block after parent may move from: the
// parent's, doubled at the London block (the gas target stays where the
// limit was).
support::BigInt ParentGasLimit(const params::ChainConfig& config, const Header& parent);

// What tx pays its block's producer per gas at base_fee: the tip cap, at
// most the fee cap less the base fee, never below zero. With a base fee of
// zero (before London) that is the gas price.
support::BigInt EffectiveTip(const Transaction& tx, const support::BigInt& base_fee);

// What tx pays per gas in all at base_fee: the base fee and the tip.
inline support::BigInt EffectiveGasPrice(const Transaction& tx, const support::BigInt& base_fee) {
  return base_fee + EffectiveTip(tx, base_fee);
}

}  // namespace tarncore::core::types
