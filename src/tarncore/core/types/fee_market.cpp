/*
 * Computes base fees, gas limits and tips from a parent header or a transaction, in big integers
 * whose divisions drop the remainder. Each function depends on its arguments alone and keeps no
 * state.
 */
#include "tarncore/core/types/fee_market.h"

#include <algorithm>

#include "tarncore/params/protocol_params.h"

namespace tarncore::core::types {

using support::BigInt;

std::optional<BigInt> BlockBaseFee(const Header& header) { return header.BaseFee; }

BigInt NextBaseFee(const params::ChainConfig& config, const Header& parent) {
  // With London at block 100, parent 98 gives zero, parent 99 the initial base fee, and parent 100
  // the adjustment below.
  if (!config.IsLondon(parent.Number + BigInt(1))) return {};
  if (!config.IsLondon(parent.Number) || !parent.BaseFee) return BigInt::FromUint64(params::InitialBaseFee);
  const BigInt& fee = *parent.BaseFee;
  const BigInt target = parent.GasLimit.Quo(BigInt::FromUint64(params::ElasticityMultiplier));
  // The zero check also guards the divisions by target that follow.
  if (parent.GasUsed == target || target.Sign() == 0) return fee;
  const BigInt denominator = BigInt::FromUint64(params::BaseFeeChangeDenominator);
  if (parent.GasUsed > target) {
    // With target 15,000,000, a full block of 30,000,000 and fee 1000, delta is 1000 / 8 = 125.
    // With fee 7 it rounds to 0, and the floor of 1 lets the fee still rise.
    const BigInt delta = (fee * (parent.GasUsed - target)).Quo(target).Quo(denominator);
    return fee + std::max(delta, BigInt(1));
  }
  const BigInt lowered = fee - (fee * (target - parent.GasUsed)).Quo(target).Quo(denominator);
  return lowered.Sign() < 0 ? BigInt() : lowered;
}

BigInt ParentGasLimit(const params::ChainConfig& config, const Header& parent) {
  // Only the parent directly before the London block is doubled: a limit of 10,000,000 there
  // counts as 20,000,000.
  if (config.IsLondon(parent.Number + BigInt(1)) && !config.IsLondon(parent.Number))
    return parent.GasLimit * BigInt::FromUint64(params::ElasticityMultiplier);
  return parent.GasLimit;
}

support::BigInt EffectiveTip(const Transaction& tx, const support::BigInt& base_fee) {
  // Fee cap 30, base fee 20 and tip cap 15 leave headroom 10, so the tip is 10; at base fee 40 the
  // headroom is -10 and the tip zero.
  support::BigInt headroom = tx.GasFeeCap() - base_fee;
  if (headroom.Sign() < 0) return {};
  return std::min(headroom, tx.GasTipCap());
}

}  // namespace tarncore::core::types
