// The pool's two transaction orders: TxList holds one account's
// transactions by nonce; TxPricedList orders every pooled transaction by gas
// price for eviction. Neither is thread-safe: the pool guards both with its
// lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "support/big_int.h"
#include "tarncore/common/types.h"
#include "tarncore/core/tx_set.h"
#include "tarncore/core/types/transaction.h"

namespace tarncore::core {

// One account's transactions, at most one per nonce, in nonce order. A
// strict list (the pending one) must stay gap-free, so removing or
// filtering out a transaction also gives back every later one.
class TxList {
 public:
  explicit TxList(bool strict) : strict_(strict) {}

  // The transaction with this nonce, or null.
  types::TransactionPtr Get(uint64_t nonce) const;
  bool Contains(uint64_t nonce) const { return txs_.contains(nonce); }

  // Whether Add would insert tx: its nonce is free, or tx pays enough to
  // replace the transaction holding it.
  bool Accepts(const types::Transaction& tx, uint64_t price_bump) const;

  struct AddResult {
    bool inserted = false;
    types::TransactionPtr old;  // the replaced transaction, if any
  };
  // Inserts tx. A transaction with the same nonce is replaced only when
  // tx's gas price is above old × (100 + price_bump) / 100 (integer
  // division), or, where either has fee caps, when tx's fee cap and tip
  // both reach that of old's; otherwise nothing changes and inserted is
  // false. Raises the cost and gas caps to tx's.
  AddResult Add(const types::TransactionPtr& tx, uint64_t price_bump);

  // Removes and returns every transaction with a nonce below threshold.
  types::Transactions Forward(uint64_t threshold);

  struct FilterResult {
    types::Transactions removed;   // cost above cost_limit or gas above gas_limit
    types::Transactions invalids;  // strict lists: everything above the lowest removed nonce
  };
  // Removes the transactions the account cannot pay for or a block cannot
  // hold. Does nothing while the caps show every transaction fits; the caps
  // become the limits afterwards.
  FilterResult Filter(const support::BigInt& cost_limit, const support::BigInt& gas_limit);

  // Removes and returns the highest-nonce transactions beyond the first
  // threshold.
  types::Transactions Cap(size_t threshold);

  struct RemoveResult {
    bool removed = false;
    types::Transactions invalids;  // strict lists: every later nonce, also removed
  };
  // Removes tx itself (not another transaction with its nonce).
  RemoveResult Remove(const types::TransactionPtr& tx);

  // Removes and returns the run of consecutive nonces starting at the
  // lowest one, when that is at most start.
  types::Transactions Ready(uint64_t start);

  size_t Len() const { return txs_.size(); }
  bool Empty() const { return txs_.empty(); }
  // The transactions in nonce order.
  types::Transactions Flatten() const;
  // The highest-nonce transaction. REQUIRES: !Empty().
  const types::TransactionPtr& Last() const { return txs_.rbegin()->second; }
  const std::map<uint64_t, types::TransactionPtr>& items() const { return txs_; }

 private:
  const bool strict_;
  std::map<uint64_t, types::TransactionPtr> txs_;
  support::BigInt costcap_;  // highest cost added since the last filter
  support::BigInt gascap_;   // highest gas limit added since the last filter
};

// A min-heap of the pooled transactions by the tip they pay at the base fee
// of the block being built (their gas price before London). Removal is lazy: the
// pool deletes from its map and calls Removed; entries whose hash has left
// the map are stale and skipped, and the heap is rebuilt from the map once
// more than a quarter of it is stale.
class TxPricedList {
 public:
  using TxMap = std::unordered_map<common::Hash, types::TransactionPtr>;
  // all is the pool's map of every pooled transaction; it must outlive this.
  explicit TxPricedList(const TxMap& all) : all_(all) {}

  void Put(types::TransactionPtr tx);
  // Orders the heap by the tips paid at base_fee from now on.
  void SetBaseFee(const support::BigInt& base_fee);
  // Notes that a transaction left the pool's map.
  void Removed();
  // Whether tx pays no more than the cheapest pooled transaction; false for
  // local transactions and for an empty pool (with an error log "Pricing
  // query for empty pool").
  bool Underpriced(const types::TransactionPtr& tx, const TxSet& locals);
  // Takes up to n of the cheapest non-local transactions off the heap and
  // returns them, cheapest first; local ones stay.
  types::Transactions Discard(size_t n, const TxSet& locals);
  // Takes every non-local transaction whose tip cap is below threshold off
  // the heap and returns it; local ones stay.
  types::Transactions Cap(const support::BigInt& threshold, const TxSet& locals);

  size_t size() const { return heap_.size(); }
  size_t stales() const { return stales_; }
  // The heap's entries, in no particular order (for inspection).
  const std::vector<types::TransactionPtr>& entries() const { return heap_; }

 private:
  // Heap order: the transaction paying the least tip on top.
  struct PricierThan {
    const support::BigInt* base_fee;
    bool operator()(const types::TransactionPtr& a, const types::TransactionPtr& b) const;
  };
  PricierThan Order() const { return {&base_fee_}; }
  bool Stale(const types::TransactionPtr& tx) const;
  types::TransactionPtr Pop();
  void Reheap();
  // Pops stale entries off the top, counting each against stales_.
  void DropStaleTop();
  // Pops the cheapest live entries while take(tx) holds, setting locals
  // aside and pushing them back at the end.
  template <class Take>
  types::Transactions PopWhile(const TxSet& locals, Take take);

  const TxMap& all_;
  support::BigInt base_fee_;
  std::vector<types::TransactionPtr> heap_;
  size_t stales_ = 0;
};

}  // namespace tarncore::core
