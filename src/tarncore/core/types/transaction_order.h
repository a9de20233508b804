// Orders of transactions by gas price, for choosing what goes into a block
// first.
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "tarncore/common/types.h"
#include "tarncore/core/types/transaction.h"

namespace tarncore::core::types {

// Transactions by gas price, highest first. `Less` is that order (usable
// with std::sort); as a heap, `Push` adds a transaction and `Pop` removes
// one of the highest price. Equal prices come out in no particular order.
// A value type; not thread-safe.
class TxByPrice {
 public:
  // a's gas price is above b's.
  static bool Less(const TransactionPtr& a, const TransactionPtr& b) { return a->GasPrice() > b->GasPrice(); }

  size_t Len() const { return heap_.size(); }
  bool empty() const { return heap_.empty(); }
  void Push(TransactionPtr tx);
  // Removes and returns a transaction of the highest price.
  // REQUIRES: !empty().
  TransactionPtr Pop();
  // A transaction of the highest price, left in place. REQUIRES: !empty().
  const TransactionPtr& Peek() const { return heap_.front(); }

 private:
  std::vector<TransactionPtr> heap_;
};

// A merge of per-account transaction lists: each account's transactions
// come out in the order given (nonce order, as the pool keeps them), and
// among the accounts' next transactions the highest gas price goes first;
// equal prices go by account address, lowest first.
//
// The accounts are the keys of the map given; no sender is recovered here.
// Empty lists are ignored. Movable, not copyable; not thread-safe.
class TransactionsByPriceAndNonce {
 public:
  explicit TransactionsByPriceAndNonce(std::map<common::Address, Transactions> txs);
  // The heads point into the map's nodes, which a move carries along.
  TransactionsByPriceAndNonce(TransactionsByPriceAndNonce&&) = default;
  TransactionsByPriceAndNonce& operator=(TransactionsByPriceAndNonce&&) = default;

  // The next transaction, or null when none is left.
  TransactionPtr Peek() const;
  // Takes the next transaction: its account's following transaction, if
  // any, competes in its place. No-op when empty.
  void Shift();
  // Drops the next transaction and every later one of its account (for
  // when it cannot be included, so the ones after it cannot either).
  // No-op when empty.
  void Pop();

 private:
  struct Head {
    const common::Address* account;  // a key of txs_
    const Transactions* list;        // its value
    size_t pos;                      // of the head in *list
    const TransactionPtr& tx() const { return (*list)[pos]; }
  };
  // Heap order: a comes out after b.
  static bool After(const Head& a, const Head& b);

  std::map<common::Address, Transactions> txs_;  // never changed after construction
  std::vector<Head> heads_;                      // a max-heap under After
};

}  // namespace tarncore::core::types
