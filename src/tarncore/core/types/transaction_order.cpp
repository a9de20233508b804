/*
 * Picks transactions by gas price with standard-library heaps. TxByPrice heaps single
 * transactions, while TransactionsByPriceAndNonce heaps one head per account, so a later nonce
 * competes only after Shift has taken the earlier one.
 */
#include "tarncore/core/types/transaction_order.h"

#include <algorithm>

namespace tarncore::core::types {
namespace {

// std heaps keep the greatest element first; "greater" here is "earlier".
bool PriceAfter(const TransactionPtr& a, const TransactionPtr& b) { return TxByPrice::Less(b, a); }

}  // namespace

void TxByPrice::Push(TransactionPtr tx) {
  heap_.push_back(std::move(tx));
  std::push_heap(heap_.begin(), heap_.end(), PriceAfter);
}

TransactionPtr TxByPrice::Pop() {
  std::pop_heap(heap_.begin(), heap_.end(), PriceAfter);
  TransactionPtr tx = std::move(heap_.back());
  heap_.pop_back();
  return tx;
}

TransactionsByPriceAndNonce::TransactionsByPriceAndNonce(std::map<common::Address, Transactions> txs)
    : txs_(std::move(txs)) {
  // The heads point into the member map, so they are built only after the move into txs_.
  heads_.reserve(txs_.size());
  for (const auto& [account, list] : txs_) {
    if (!list.empty()) heads_.push_back(Head{&account, &list, 0});
  }
  std::make_heap(heads_.begin(), heads_.end(), After);
}

// With prices 5 and 9, the 5 comes after; on a tie the larger address does.
bool TransactionsByPriceAndNonce::After(const Head& a, const Head& b) {
  const int c = a.tx()->GasPrice().Cmp(b.tx()->GasPrice());
  if (c != 0) return c < 0;
  return *a.account > *b.account;
}

TransactionPtr TransactionsByPriceAndNonce::Peek() const { return heads_.empty() ? nullptr : heads_.front().tx(); }

void TransactionsByPriceAndNonce::Shift() {
  if (heads_.empty()) return;
  std::pop_heap(heads_.begin(), heads_.end(), After);
  Head& head = heads_.back();
  // The head advances only while outside the heap, since changing its price in place would break
  // the heap order.
  if (++head.pos < head.list->size()) {
    std::push_heap(heads_.begin(), heads_.end(), After);
  } else {
    heads_.pop_back();
  }
}

void TransactionsByPriceAndNonce::Pop() {
  if (heads_.empty()) return;
  std::pop_heap(heads_.begin(), heads_.end(), After);
  heads_.pop_back();
}

}  // namespace tarncore::core::types
