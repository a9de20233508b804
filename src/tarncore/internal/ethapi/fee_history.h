// eth_feeHistory: the base fees, the fullness and the tips paid of a run of
// recent blocks, for a wallet to choose its fee cap and tip (EIP-1559).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "support/big_int.h"
#include "support/json.h"
#include "support/json_writer.h"
#include "support/result.h"
#include "tarncore/internal/ethapi/backend.h"
#include "tarncore/rpc/types.h"

namespace tarncore::internal::ethapi {

// The most blocks one answer covers; a longer request is cut to it.
inline constexpr uint64_t kMaxFeeHistoryBlocks = 1024;

// A block count given as a quantity ("0x4") or a JSON number (4).
struct BlockCount {
  uint64_t value = 0;
};
support::Error FromJson(const support::JsonValue& v, BlockCount& out);

struct FeeHistoryResult {
  support::BigInt oldest_block;
  // Per block, the tips at the asked percentiles; absent when none were
  // asked.
  std::optional<std::vector<std::vector<support::BigInt>>> reward;
  // One per block and one more: the base fee of the block after the last.
  std::vector<support::BigInt> base_fee;
  // Per block, gas used / gas limit.
  std::vector<double> gas_used_ratio;
};

// "oldestBlock", "reward" (when asked), "baseFeePerGas", "gasUsedRatio".
void ToJson(support::JsonWriter& w, const FeeHistoryResult& h);

// The history of count blocks ending at last ("pending" reads as "latest":
// the block in progress has no receipts stored), reward percentiles
// ascending within 0..100. A block's reward at percentile p is the
// effective tip of the transaction at which the block's transactions,
// sorted by tip, reach p% of the block's gas used.
support::Result<FeeHistoryResult> GetFeeHistory(Backend& b, const rpc::Context& ctx, uint64_t count, rpc::BlockNumber last,
                                          std::span<const double> percentiles);

}  // namespace tarncore::internal::ethapi
