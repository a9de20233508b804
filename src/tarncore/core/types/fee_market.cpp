#include "tarncore/core/types/fee_market.h"

#include <algorithm>

namespace tarncore::core::types {

std::optional<support::BigInt> BlockBaseFee(const Header&) {
  // No rule set built so far has a base fee: London's header field comes
  // with its execution rules.
  return std::nullopt;
}

support::BigInt NextBaseFee(const params::ChainConfig&, const Header&) {
  // As above: every block this version builds is before London.
  return {};
}

support::BigInt EffectiveTip(const Transaction& tx, const support::BigInt& base_fee) {
  support::BigInt headroom = tx.GasFeeCap() - base_fee;
  if (headroom.Sign() < 0) return {};
  return std::min(headroom, tx.GasTipCap());
}

}  // namespace tarncore::core::types
