#include "tarncore/core/vm/gas.h"

#include "tarncore/params/protocol_params.h"

namespace tarncore::core::vm {

std::optional<uint64_t> MemoryGasCost(Memory& memory, uint64_t new_size) {
  if (new_size > 0xFFFFFFFFFFFFFFDFull) return std::nullopt;
  if (new_size == 0) return 0;
  const uint64_t words = ToWordSize(new_size);
  if (words * 32 <= memory.Len()) return 0;
  // From 2^32 words the square overflows; no transaction could pay for such
  // a size anyway.
  const auto square = SafeMul(words, words);
  const auto linear = SafeMul(words, params::GasMemoryWord);
  if (!square || !linear) return std::nullopt;
  const auto total = SafeAdd(*linear, *square / params::GasMemoryQuadDivisor);
  if (!total) return std::nullopt;
  // Only the increase is charged: growing from 32 to 64 bytes moves the total from 3 to 6, so the
  // fee is 3. The total is recorded before memory itself grows, so asking again for the same size
  // costs 0.
  const uint64_t fee = *total - memory.last_gas_cost;
  memory.last_gas_cost = *total;
  return fee;
}

std::optional<uint64_t> CallGas(const params::GasTable& gt, uint64_t available, uint64_t base,
                                const support::Uint256& requested) {
  if (gt.CreateBySuicide > 0) {
    if (available < base) return std::nullopt;  // the call's own charges already fail
    const uint64_t rest = available - base;
    // With 6440 available and a base of 40, rest is 6400 and cap 6300.
    const uint64_t cap = rest - rest / 64;
    if (!requested.FitsUint64() || requested.Low64() > cap) return cap;
  }
  if (!requested.FitsUint64()) return std::nullopt;
  return requested.Low64();
}

SstoreCost NetSstoreCost(NetSstore net, const common::Hash& original, const common::Hash& current,
                         const common::Hash& value) {
  // What a write costs when it changes nothing or the transaction wrote the
  // slot before; what the first write of a non-zero slot costs; what
  // clearing a slot refunds.
  const uint64_t dirty = net == NetSstore::kEIP1283   ? params::GasNetSstoreDirty
                         : net == NetSstore::kEIP2200 ? params::GasSloadEIP2200
                                                      : params::WarmStorageReadCostEIP2929;
  const uint64_t reset =
      net >= NetSstore::kEIP2929 ? params::GasSstoreReset - params::ColdSloadCostEIP2929 : params::GasSstoreReset;
  const auto clear =
      static_cast<int64_t>(net == NetSstore::kEIP3529 ? params::RefundSstoreClearEIP3529 : params::RefundSstoreClear);
  if (current == value) return {dirty, 0};
  if (original == current) {
    if (original.IsZero()) return {params::GasSstoreSet, 0};
    return {reset, value.IsZero() ? clear : 0};
  }
  SstoreCost c{dirty, 0};
  if (!original.IsZero()) {
    if (current.IsZero()) c.refund -= clear;
    else if (value.IsZero()) c.refund += clear;
  }
  if (original == value) {
    const uint64_t first = original.IsZero() ? params::GasSstoreSet : reset;
    c.refund += static_cast<int64_t>(first - dirty);
  }
  return c;
}

}  // namespace tarncore::core::vm
