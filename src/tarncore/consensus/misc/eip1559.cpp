/*
 * Derives a block's base fee from its parent's fields in whole-number arithmetic and checks a
 * header against the result. The functions assume the child is a London block, so a parent before
 * London marks the fork block.
 */
#include "tarncore/consensus/misc/eip1559.h"

#include "support/go_format.h"
#include "tarncore/params/protocol_params.h"

namespace tarncore::consensus::misc {

using support::BigInt;

namespace {
bool ForkBlock(const params::ChainConfig& config, const ParentFees& parent) {
  return !config.IsLondon(parent.number);
}
}  // namespace

BigInt CalcBaseFee(const params::ChainConfig& config, const ParentFees& parent) {
  if (ForkBlock(config, parent) || !parent.base_fee) return BigInt::FromUint64(params::InitialBaseFee);
  const BigInt& fee = *parent.base_fee;
  const BigInt target = parent.gas_limit.Quo(BigInt::FromUint64(params::ElasticityMultiplier));
  // A limit of 0 or 1 gives target 0, which must not reach the divisions below.
  if (parent.gas_used == target || target.Sign() == 0) return fee;
  const BigInt denominator = BigInt::FromUint64(params::BaseFeeChangeDenominator);
  if (parent.gas_used > target) {
    // Multiplying first keeps precision. A fee of 7 after a full block gives 7 / 8 = 0, so without
    // the minimum of 1 it could never rise.
    BigInt delta = (fee * (parent.gas_used - target)).Quo(target).Quo(denominator);
    if (delta < BigInt(1)) delta = BigInt(1);
    return fee + delta;
  }
  // No minimum here: a fee of 7 after an empty block stays 7.
  const BigInt delta = (fee * (target - parent.gas_used)).Quo(target).Quo(denominator);
  const BigInt lowered = fee - delta;
  return lowered.Sign() < 0 ? BigInt() : lowered;
}

BigInt ParentGasLimit(const params::ChainConfig& config, const ParentFees& parent) {
  if (ForkBlock(config, parent)) return parent.gas_limit * BigInt::FromUint64(params::ElasticityMultiplier);
  return parent.gas_limit;
}

support::Error VerifyEip1559BaseFee(const params::ChainConfig& config, const ParentFees& parent,
                                    const std::optional<BigInt>& base_fee) {
  if (!base_fee) return support::Error::New("header is missing baseFee");
  const BigInt want = CalcBaseFee(config, parent);
  if (*base_fee != want) {
    // A parent without a base fee is printed as 0.
    return support::Error::New(support::GoFormat("invalid baseFee: have %v, want %v, parentBaseFee %v, parentGasUsed %v",
                                                 *base_fee, want, parent.base_fee ? *parent.base_fee : BigInt(),
                                                 parent.gas_used));
  }
  return {};
}

}  // namespace tarncore::consensus::misc
