// Oracle: suggests a tip and a gas price from what recent blocks paid.
//
// A suggestion samples the effective tips (EIP-1559: what each transaction
// paid its block's producer per gas; before London its whole gas price) of
// the transactions of the last `Blocks` blocks (head first, block 0 never),
// takes the element at `Percentile` of the sorted sample, and caps it at
// MaxPrice. The gas price suggested is that tip plus the head's base fee. It is computed at most once per head:
// later calls on the same head answer from the cache after one header read.
// Blocks without transactions are tolerated up to Blocks / 2; past that each
// empty block brings in one older block, up to Blocks * 5 fetched in all.
//
// Threads: each computation fetches blocks on short-lived threads that it
// joins before returning. Locks: fetch_mu_ (one computation at a time) is
// taken before cache_mu_; callers that find the cache current never take
// fetch_mu_. Thread-safe.
#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>

#include "support/big_int.h"
#include "support/result.h"
#include "tarncore/common/types.h"
#include "tarncore/core/types/block.h"
#include "tarncore/core/types/header.h"
#include "tarncore/core/types/fee_market.h"
#include "tarncore/rpc/types.h"

namespace tarncore::eth::gasprice {

// The ceiling of every suggestion: 500 gwei.
inline const support::BigInt& MaxPrice() {
  static const support::BigInt kMaxPrice = support::BigInt::FromUint64(500'000'000'000ULL);
  return kMaxPrice;
}

// The part of the API backend the oracle reads. Implementations must be
// safe for concurrent calls.
class OracleBackend {
 public:
  virtual ~OracleBackend() = default;
  // The header at number (rpc::LatestBlockNumber: the head); nullopt when
  // there is none.
  virtual support::Result<std::optional<core::types::Header>> HeaderByNumber(const rpc::Context& ctx,
                                                                             rpc::BlockNumber number) = 0;
  // The block at number; null when there is none.
  virtual support::Result<core::types::BlockPtr> BlockByNumber(const rpc::Context& ctx, rpc::BlockNumber number) = 0;
};

struct Config {
  int Blocks = 10;       // blocks sampled (raised to at least 1)
  int Percentile = 50;   // clamped to 0..100
  std::optional<support::BigInt> Default;  // the answer before any sample
};

class Oracle {
 public:
  // backend must outlive the oracle. REQUIRES: params.Default is set.
  Oracle(OracleBackend& backend, const Config& params);
  Oracle(const Oracle&) = delete;
  Oracle& operator=(const Oracle&) = delete;

  // The suggested tip for the current head. A failed header or block read
  // is returned as the error, and the cache is kept as it was.
  support::Result<support::BigInt> SuggestTipCap(const rpc::Context& ctx);
  // The suggested gas price: the tip plus the head's base fee.
  support::Result<support::BigInt> SuggestPrice(const rpc::Context& ctx);

  // The sampling limits in force (after clamping).
  int check_blocks() const { return check_blocks_; }
  int max_empty() const { return max_empty_; }
  int max_blocks() const { return max_blocks_; }
  int percentile() const { return percentile_; }

 private:
  // The suggested tip with head the chain's head header (none: no chain).
  support::Result<support::BigInt> tipAt(const rpc::Context& ctx, const std::optional<core::types::Header>& head);

  // Constant after construction.
  OracleBackend& backend_;
  int check_blocks_;
  int max_empty_;
  int max_blocks_;
  int percentile_;

  std::mutex fetch_mu_;  // one computation at a time

  mutable std::shared_mutex cache_mu_;
  common::Hash last_head_;      // guarded by cache_mu_; zero at first
  support::BigInt last_price_;  // the last tip; guarded by cache_mu_
};

}  // namespace tarncore::eth::gasprice
