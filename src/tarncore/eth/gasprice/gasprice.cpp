#include "tarncore/eth/gasprice/gasprice.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "support/chan.h"

namespace tarncore::eth::gasprice {

namespace {

// What one fetch delivers: the effective tips of a block's transactions, in
// block order (empty for a block without any, or a missing one).
struct BlockPrices {
  std::vector<support::BigInt> prices;
  support::Error err;
};

}  // namespace

Oracle::Oracle(OracleBackend& backend, const Config& params)
    : backend_(backend),
      check_blocks_(std::max(params.Blocks, 1)),
      max_empty_(check_blocks_ / 2),
      max_blocks_(check_blocks_ * 5),
      percentile_(std::clamp(params.Percentile, 0, 100)),
      last_price_(params.Default.value_or(support::BigInt())) {}

support::Result<support::BigInt> Oracle::SuggestPrice(const rpc::Context& ctx) {
  auto head = backend_.HeaderByNumber(ctx, rpc::LatestBlockNumber);
  if (!head) return support::Fail(head.error());
  auto tip = tipAt(ctx, *head);
  if (!tip || !head->has_value()) return tip;
  return *tip + core::types::HeaderBaseFee(**head);
}

support::Result<support::BigInt> Oracle::SuggestTipCap(const rpc::Context& ctx) {
  auto head = backend_.HeaderByNumber(ctx, rpc::LatestBlockNumber);
  if (!head) return support::Fail(head.error());
  return tipAt(ctx, *head);
}

support::Result<support::BigInt> Oracle::tipAt(const rpc::Context& ctx, const std::optional<core::types::Header>& head) {
  auto cached = [this](const common::Hash& hash) -> std::optional<support::BigInt> {
    std::shared_lock lock(cache_mu_);
    if (hash == last_head_) return last_price_;
    return std::nullopt;
  };

  if (!head) {
    std::shared_lock lock(cache_mu_);
    return last_price_;
  }
  const common::Hash head_hash = head->Hash();
  if (auto price = cached(head_hash)) return *price;

  std::lock_guard fetch(fetch_mu_);
  // Another caller may have computed this head while we waited.
  if (auto price = cached(head_hash)) return *price;
  support::BigInt last_price;
  {
    std::shared_lock lock(cache_mu_);
    last_price = last_price_;
  }

  // At most check_blocks_ fetches are outstanding at any time (a new one
  // starts only after a result was taken), so no fetch ever waits to deliver,
  // even after an error ends the computation early.
  support::Chan<BlockPrices> results(static_cast<size_t>(check_blocks_));
  std::vector<std::jthread> fetches;
  auto fetch_block = [&](uint64_t number) {
    fetches.emplace_back([this, ctx, number, &results] {
      BlockPrices out;
      auto block = backend_.BlockByNumber(ctx, rpc::BlockNumber(static_cast<int64_t>(number)));
      if (!block) {
        out.err = block.error();
      } else if (*block) {
        const support::BigInt base_fee = core::types::HeaderBaseFee((*block)->header());
        for (const auto& tx : (*block)->Transactions()) out.prices.push_back(core::types::EffectiveTip(*tx, base_fee));
      }
      results.Send(std::move(out));
    });
  };

  uint64_t block_num = head->Number.LowUint64();
  int sent = 0;
  while (sent < check_blocks_ && block_num > 0) {
    fetch_block(block_num--);
    ++sent;
  }
  int expected = sent;
  int max_empty = max_empty_;
  std::vector<support::BigInt> sample;
  while (expected > 0) {
    BlockPrices res = *results.Recv();
    --expected;
    if (res.err) return support::Fail(res.err);
    if (!res.prices.empty()) {
      for (auto& p : res.prices) sample.push_back(std::move(p));
    } else if (max_empty > 0) {
      --max_empty;
    } else if (block_num > 0 && sent < max_blocks_) {
      fetch_block(block_num--);
      ++sent;
      ++expected;
    }
  }

  support::BigInt price = last_price;
  if (!sample.empty()) {
    std::sort(sample.begin(), sample.end());
    price = sample[(sample.size() - 1) * static_cast<size_t>(percentile_) / 100];
  }
  if (price > MaxPrice()) price = MaxPrice();

  std::unique_lock lock(cache_mu_);
  last_head_ = head_hash;
  last_price_ = price;
  return price;
}

}  // namespace tarncore::eth::gasprice
