// Gas arithmetic shared by the gas functions: every sum and product is
// checked, and an overflow is a failed charge (nullopt).
#pragma once

#include <cstdint>
#include <optional>

#include "support/uint256.h"
#include "tarncore/common/types.h"
#include "tarncore/params/fork.h"
#include "tarncore/core/vm/memory.h"
#include "tarncore/core/vm/state_db.h"
#include "tarncore/params/gas_table.h"
#include "tarncore/params/protocol_params.h"

namespace tarncore::core::vm {

inline std::optional<uint64_t> SafeAdd(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}
inline std::optional<uint64_t> SafeMul(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// Whole 32-byte words of a byte count; a count above 2^64 - 32 is 2^59 words.
inline uint64_t ToWordSize(uint64_t size) {
  if (size > UINT64_MAX - 31) return (UINT64_MAX >> 5) + 1;
  return (size + 31) / 32;
}

// The fee for growing memory to new_size bytes: the increase of the running
// total 3w + w^2/512 over what this frame already paid (recorded in memory).
std::optional<uint64_t> MemoryGasCost(Memory& memory, uint64_t new_size);

// Gas granted to a nested call asking for requested, after base was charged
// out of available: all but one 64th of the rest when the EIP150 rules are
// on (CreateBySuicide non-zero), otherwise exactly the request.
std::optional<uint64_t> CallGas(const params::GasTable& gt, uint64_t available, uint64_t base,
                                const support::Uint256& requested);

// SSTORE's gas: setting a zero slot to non-zero costs GasSstoreSet, any
// other write GasSstoreReset.
inline uint64_t SstoreGas(bool current_zero, bool value_zero) {
  return current_zero && !value_zero ? params::GasSstoreSet : params::GasSstoreReset;
}

// Net SSTORE metering, priced from the slot's value when the transaction
// began (original), its value now (current) and the new value: EIP-1283
// under Constantinople, EIP-2200 under Istanbul, with EIP-2929's warm and
// cold prices from Berlin on, and EIP-3529's smaller clearing refund from
// London on; none under the others.
enum class NetSstore : uint8_t { kNone, kEIP1283, kEIP2200, kEIP2929, kEIP3529 };
constexpr NetSstore NetSstoreOf(params::Fork fork) {
  if (fork == params::Fork::Constantinople) return NetSstore::kEIP1283;
  if (fork >= params::Fork::London) return NetSstore::kEIP3529;
  if (fork >= params::Fork::Berlin) return NetSstore::kEIP2929;
  if (fork >= params::Fork::Istanbul) return NetSstore::kEIP2200;
  return NetSstore::kNone;
}
// EIP-2200's sentry: a store needs more than a call stipend left.
constexpr bool HasSstoreSentry(NetSstore net) { return net >= NetSstore::kEIP2200; }
struct SstoreCost {
  uint64_t gas = 0;
  int64_t refund = 0;  // added to the refund counter (taken back when negative)
};
SstoreCost NetSstoreCost(NetSstore net, const common::Hash& original, const common::Hash& current,
                         const common::Hash& value);

// EIP-2929, from Berlin on: marks the account (or slot) accessed; whether it
// was cold, and so costs the cold price.
inline bool MarkWarm(StateDB& db, const common::Address& addr) {
  if (db.AddressInAccessList(addr)) return false;
  db.AddAddressToAccessList(addr);
  return true;
}
inline bool MarkWarm(StateDB& db, const common::Address& addr, const common::Hash& slot) {
  return db.AccessSlot(addr, slot);
}
// What a cold access costs beyond the warm price, which the instructions'
// constant gas holds from Berlin on.
inline constexpr uint64_t kColdAccountSurcharge =
    params::ColdAccountAccessCostEIP2929 - params::WarmStorageReadCostEIP2929;
inline constexpr uint64_t kColdSloadSurcharge = params::ColdSloadCostEIP2929 - params::WarmStorageReadCostEIP2929;

}  // namespace tarncore::core::vm
