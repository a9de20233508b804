/*
 * Answers eth_feeHistory: FromJson reads the block count, GetFeeHistory collects the figures and
 * ToJson writes them. GetFeeHistory settles the range first, then walks it from oldest to newest,
 * calling Rewards for each block when percentiles were asked. An error at any block fails the
 * whole request, so a caller never gets a history with gaps.
 */
#include "tarncore/internal/ethapi/fee_history.h"

#include <algorithm>

#include "support/go_format.h"
#include "support/json_codec.h"
#include "tarncore/common/hexutil/hexutil.h"
#include "tarncore/core/types/fee_market.h"

namespace tarncore::internal::ethapi {

namespace hexutil = common::hexutil;

// Both "0x4" and 4 give 4. A string that does not decode returns its error and leaves out
// untouched.
support::Error FromJson(const support::JsonValue& v, BlockCount& out) {
  if (v.is_number()) return support::FromJson(v, out.value);
  if (!v.is_string()) return support::Error::New("block count: want a quantity or a number");
  auto n = hexutil::DecodeUint64(v.text());
  if (!n) return n.error();
  out.value = *n;
  return {};
}

// Fees and the block number go out as hex quantities, the ratios as plain JSON numbers. An empty
// reward list is still written as []; the key is missing only when no percentiles were asked.
void ToJson(support::JsonWriter& w, const FeeHistoryResult& h) {
  const auto quantity = [&w](const support::BigInt& v) { w.String(hexutil::EncodeBig(v)); };
  w.BeginObject();
  w.Key("oldestBlock");
  quantity(h.oldest_block);
  if (h.reward) {
    w.Key("reward").BeginArray();
    for (const auto& block : *h.reward) {
      w.BeginArray();
      for (const auto& tip : block) quantity(tip);
      w.EndArray();
    }
    w.EndArray();
  }
  w.Key("baseFeePerGas").BeginArray();
  for (const auto& fee : h.base_fee) quantity(fee);
  w.EndArray();
  w.Key("gasUsedRatio").BeginArray();
  for (double r : h.gas_used_ratio) w.Double(r);
  w.EndArray();
  w.EndObject();
}

namespace {

// The tips at the percentiles of one block, from its transactions and the
// receipts that give each one's gas used.
support::Result<std::vector<support::BigInt>> Rewards(Backend& b, const rpc::Context& ctx,
                                                      const core::types::Block& block,
                                                      std::span<const double> percentiles) {
  // Starts as one zero per percentile, which is the answer for an empty block; no receipts are
  // fetched for it.
  std::vector<support::BigInt> out(percentiles.size());
  const auto& txs = block.Transactions();
  if (txs.empty()) return out;
  auto receipts = b.GetReceipts(ctx, block.Hash());
  if (!receipts) return support::Fail(receipts.error());
  // The loop below pairs receipts with transactions by index, so the counts must match.
  if (receipts->size() != txs.size()) {
    return support::Fail(support::Error::New(
        support::GoFormat("receipts of block %d not found", block.NumberU64())));
  }
  const support::BigInt base_fee = core::types::HeaderBaseFee(block.header());
  struct Paid {
    support::BigInt tip;
    uint64_t gas;
  };
  std::vector<Paid> paid;
  paid.reserve(txs.size());
  uint64_t before = 0;
  for (size_t i = 0; i < txs.size(); ++i) {
    // Receipts carry a running total, so each transaction's gas is the difference from the one
    // before: totals of 21,000, 42,000 and 84,000 give 21,000, 21,000 and 42,000.
    const uint64_t cumulative = (*receipts)[i]->CumulativeGasUsed.LowUint64();
    paid.push_back({core::types::EffectiveTip(*txs[i], base_fee), cumulative - before});
    before = cumulative;
  }
  std::stable_sort(paid.begin(), paid.end(), [](const Paid& a, const Paid& c) { return a.tip < c.tip; });
  const double used = static_cast<double>(block.GasUsed().LowUint64());
  size_t i = 0;
  uint64_t sum = paid[0].gas;
  // Percentiles ascend, so i and sum carry over and one pass serves them all. With 105,000 gas
  // used, 40% is 42,000, reached by the second of two 21,000-gas transactions. The bound on i
  // keeps the last transaction as the answer if the sum falls short.
  for (size_t p = 0; p < percentiles.size(); ++p) {
    const double threshold = used * percentiles[p] / 100;
    while (static_cast<double>(sum) < threshold && i + 1 < paid.size()) sum += paid[++i].gas;
    out[p] = paid[i].tip;
  }
  return out;
}

}  // namespace

support::Result<FeeHistoryResult> GetFeeHistory(Backend& b, const rpc::Context& ctx, uint64_t count, rpc::BlockNumber last,
                                          std::span<const double> percentiles) {
  for (size_t i = 0; i < percentiles.size(); ++i) {
    const double p = percentiles[i];
    // Written as a negated range so that NaN is refused too. Equal neighbours are allowed.
    if (!(p >= 0 && p <= 100) || (i > 0 && p < percentiles[i - 1])) {
      return support::Fail(support::Error::New(support::GoFormat("invalid reward percentile: %v", p)));
    }
  }
  FeeHistoryResult h;
  // Set before the early return, so a count of 0 with percentiles still answers with an empty
  // reward list.
  if (!percentiles.empty()) h.reward.emplace();
  if (count == 0) return h;
  count = std::min(count, kMaxFeeHistoryBlocks);
  if (last == rpc::PendingBlockNumber) last = rpc::LatestBlockNumber;
  auto head = b.HeaderByNumber(ctx, last);
  if (!head) return support::Fail(head.error());
  if (!head->has_value()) return support::Fail(support::Error::New("requested block not found"));
  const uint64_t newest = (*head)->Number.LowUint64();
  // Blocks 0 to newest number newest + 1. Cutting count to that keeps the subtraction from
  // wrapping: newest 1 and count 64 give count 2 and oldest 0.
  count = std::min(count, newest + 1);
  const uint64_t oldest = newest + 1 - count;
  h.oldest_block = support::BigInt::FromUint64(oldest);
  for (uint64_t n = oldest; n <= newest; ++n) {
    auto block = b.BlockByNumber(ctx, rpc::BlockNumber(static_cast<int64_t>(n)));
    if (!block) return support::Fail(block.error());
    if (!*block) return support::Fail(support::Error::New(support::GoFormat("block %d not found", n)));
    const core::types::Block& blk = **block;
    h.base_fee.push_back(core::types::HeaderBaseFee(blk.header()));
    const double limit = static_cast<double>(blk.GasLimit().LowUint64());
    h.gas_used_ratio.push_back(limit == 0 ? 0 : static_cast<double>(blk.GasUsed().LowUint64()) / limit);
    if (h.reward) {
      auto rewards = Rewards(b, ctx, blk, percentiles);
      if (!rewards) return support::Fail(rewards.error());
      h.reward->push_back(std::move(*rewards));
    }
  }
  // The extra entry is worked out from the last block's header, so base_fee ends one longer than
  // gas_used_ratio.
  h.base_fee.push_back(core::types::NextBaseFee(b.ChainConfig(), **head));
  return h;
}

}  // namespace tarncore::internal::ethapi
