// SeenTxs: the transactions seen lately, decoded and with their senders
// recovered, by the Keccak-256 hash of the bytes they arrived in. A
// transaction is so decoded and recovered once for its CheckTx, its
// re-checks and its DeliverTx, and not at all when it came through this
// node's pool, which recovered it already. The socket server's reader
// recovers ahead of the handlers (Prepare), so recoveries run two at a time.
//
// Senders are recovered by the transaction's own signer (TxSigner). Only
// small transactions are kept, so the cache stays within a few tens of
// megabytes; a large one is decoded each time.
//
// Thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

#include "support/lru_cache.h"
#include "support/result.h"
#include "tarncore/common/types.h"
#include "tarncore/core/types/transaction.h"

namespace ethereum {

class SeenTxs {
 public:
  // The pooled transaction with this hash, or null.
  using PoolLookup = std::function<tarncore::core::types::TransactionPtr(const tarncore::common::Hash&)>;

  static constexpr size_t kCapacity = size_t{1} << 15;
  static constexpr size_t kMaxSize = 1024;

  // pool may be empty: no pool to look in.
  explicit SeenTxs(PoolLookup pool) : pool_(std::move(pool)) {}

  // The transaction in bytes, with its sender recovered; for a delivery
  // only when the transaction is protected (an unprotected one is recovered
  // by the block's rules, which may be stricter). The decoder's error when
  // the bytes are none.
  support::Result<tarncore::core::types::TransactionPtr> Get(std::span<const uint8_t> bytes, bool delivery);
  // Recovers the sender of the transaction in bytes, unless a Get (or an
  // earlier Prepare of the same bytes) has begun to.
  void Prepare(std::span<const uint8_t> bytes);

 private:
  // A transaction and the recovery of its sender: done once, by whichever
  // thread claims it first, and kept in the transaction.
  struct Entry {
    tarncore::core::types::TransactionPtr tx;
    std::atomic<bool> claimed{false};
    std::once_flag recovered;
    // Recovers the sender unless done already, waiting for a recovery
    // another thread has begun. A failure is not kept: the check that needs
    // the sender meets it again.
    void Recover();
  };
  // The entry of these bytes, decoded and added when new. A large
  // transaction is decoded into an entry of its own that is not kept.
  support::Result<std::shared_ptr<Entry>> Find(std::span<const uint8_t> bytes);

  const PoolLookup pool_;
  support::LruCache<tarncore::common::Hash, std::shared_ptr<Entry>> seen_{kCapacity};
};

}  // namespace ethereum
