/*
 * Keeps transactions in two structures: a map sorted by nonce, whose operations hand back what
 * they take out, and a heap with the lowest tip on top. The heap holds its own pointers beside the
 * pool's map, so an entry can outlast its transaction there, and the top's hash is looked up in
 * the map before the top is used. A removal must therefore reach the map first and be reported
 * through Removed afterwards.
 */
#include "tarncore/core/tx_list.h"

#include <algorithm>
#include <unordered_set>

#include "tarncore/core/types/fee_market.h"
#include "tarncore/log/logger.h"

namespace tarncore::core {

using types::Transactions;
using types::TransactionPtr;

// --- TxList

TransactionPtr TxList::Get(uint64_t nonce) const {
  auto it = txs_.find(nonce);
  return it == txs_.end() ? nullptr : it->second;
}

namespace {

// A legacy replacement of a legacy transaction must pay more than
// old × (100 + bump) / 100; where either has fee caps (EIP-1559), the new
// one must reach that on both its fee cap and its tip, as wallets bump them.
bool Outbids(const types::Transaction& tx, const types::Transaction& old, uint64_t price_bump) {
  // Integer division rounds down: an old price of 15 with a bump of 10 gives 1650 / 100 = 16, so a
  // legacy replacement needs 17, while one judged by fee cap and tip needs 16.
  const auto bumped = [price_bump](const support::BigInt& v) {
    return (v * support::BigInt::FromUint64(100 + price_bump)).Div(support::BigInt(100));
  };
  if (!types::HasFeeCaps(tx.Type()) && !types::HasFeeCaps(old.Type())) {
    return tx.GasPrice() > bumped(old.GasPrice());
  }
  return tx.GasFeeCap() >= bumped(old.GasFeeCap()) && tx.GasTipCap() >= bumped(old.GasTipCap());
}

}  // namespace

bool TxList::Accepts(const types::Transaction& tx, uint64_t price_bump) const {
  auto it = txs_.find(tx.Nonce());
  return it == txs_.end() || Outbids(tx, *it->second, price_bump);
}

TxList::AddResult TxList::Add(const TransactionPtr& tx, uint64_t price_bump) {
  AddResult res;
  auto [it, fresh] = txs_.try_emplace(tx->Nonce(), tx);
  if (!fresh) {
    if (!Outbids(*tx, *it->second, price_bump)) return res;
    res.old = std::move(it->second);
    it->second = tx;
  }
  res.inserted = true;
  // The caps only rise here, and a replaced transaction does not lower them. They are upper
  // bounds, which is what lets Filter return early.
  if (support::BigInt cost = tx->Cost(); costcap_ < cost) costcap_ = std::move(cost);
  if (gascap_ < tx->Gas()) gascap_ = tx->Gas();
  return res;
}

Transactions TxList::Forward(uint64_t threshold) {
  Transactions removed;
  auto end = txs_.lower_bound(threshold);
  for (auto it = txs_.begin(); it != end; ++it) removed.push_back(std::move(it->second));
  txs_.erase(txs_.begin(), end);
  return removed;
}

TxList::FilterResult TxList::Filter(const support::BigInt& cost_limit, const support::BigInt& gas_limit) {
  FilterResult res;
  if (costcap_ <= cost_limit && gascap_ <= gas_limit) return res;
  costcap_ = cost_limit;
  gascap_ = gas_limit;
  for (auto it = txs_.begin(); it != txs_.end();) {
    const TransactionPtr& tx = it->second;
    if (tx->Gas() > gas_limit || tx->Cost() > cost_limit) {
      res.removed.push_back(std::move(it->second));
      it = txs_.erase(it);
    } else {
      ++it;
    }
  }
  if (strict_ && !res.removed.empty()) {
    // removed is in nonce order, so its first entry is the lowest.
    auto first_invalid = txs_.upper_bound(res.removed.front()->Nonce());
    // With nonces 5 to 8 where 6 and 8 do not fit, removed gets 6 and 8, invalids gets 7, and 5
    // stays.
    for (auto it = first_invalid; it != txs_.end(); ++it) res.invalids.push_back(std::move(it->second));
    txs_.erase(first_invalid, txs_.end());
  }
  return res;
}

Transactions TxList::Cap(size_t threshold) {
  Transactions removed;
  // Taking from the high end opens no gap, so a strict list has no invalids to report.
  while (txs_.size() > threshold) {
    auto last = std::prev(txs_.end());
    removed.push_back(std::move(last->second));
    txs_.erase(last);
  }
  return removed;
}

TxList::RemoveResult TxList::Remove(const TransactionPtr& tx) {
  RemoveResult res;
  auto it = txs_.find(tx->Nonce());
  if (it == txs_.end() || it->second->Hash() != tx->Hash()) return res;
  it = txs_.erase(it);
  res.removed = true;
  if (strict_) {
    for (auto later = it; later != txs_.end(); ++later) res.invalids.push_back(std::move(later->second));
    txs_.erase(it, txs_.end());
  }
  return res;
}

Transactions TxList::Ready(uint64_t start) {
  Transactions ready;
  // A lowest nonce below start counts too: with 4, 5 and 7 and a start of 5, 4 and 5 are returned
  // and 7 stays.
  if (txs_.empty() || txs_.begin()->first > start) return ready;
  uint64_t next = txs_.begin()->first;
  auto it = txs_.begin();
  for (; it != txs_.end() && it->first == next; ++it, ++next) ready.push_back(std::move(it->second));
  txs_.erase(txs_.begin(), it);
  return ready;
}

Transactions TxList::Flatten() const {
  Transactions out;
  out.reserve(txs_.size());
  for (const auto& [nonce, tx] : txs_) out.push_back(tx);
  return out;
}

// --- TxPricedList

namespace {

}  // namespace

// A standard heap keeps the greatest element on top; ranking the pricier one as the lesser brings
// the cheapest there.
bool TxPricedList::PricierThan::operator()(const TransactionPtr& a, const TransactionPtr& b) const {
  // Admission keeps every tip within its fee cap, so at a zero base fee the
  // effective tip is the tip cap.
  if (base_fee->Sign() == 0) return a->GasTipCap() > b->GasTipCap();
  return types::EffectiveTip(*a, *base_fee) > types::EffectiveTip(*b, *base_fee);
}

void TxPricedList::SetBaseFee(const support::BigInt& base_fee) {
  if (base_fee == base_fee_) return;
  // A new base fee can swap two entries: fee cap 100 with tip 3 and fee cap 52 with tip 5 pay 3
  // and 5 at zero, but 3 and 2 at 50. The heap is therefore rebuilt at once.
  base_fee_ = base_fee;
  Reheap();
}

bool TxPricedList::Stale(const TransactionPtr& tx) const { return !all_.contains(tx->Hash()); }

void TxPricedList::Put(TransactionPtr tx) {
  heap_.push_back(std::move(tx));
  std::push_heap(heap_.begin(), heap_.end(), Order());
}

TransactionPtr TxPricedList::Pop() {
  std::pop_heap(heap_.begin(), heap_.end(), Order());
  TransactionPtr tx = std::move(heap_.back());
  heap_.pop_back();
  return tx;
}

void TxPricedList::Removed() {
  // With 100 entries, the 26th stale one triggers the rebuild. The map must have lost the
  // transaction by then, or Reheap would copy it back in.
  if (++stales_ <= heap_.size() / 4) return;
  Reheap();
}

void TxPricedList::Reheap() {
  heap_.clear();
  heap_.reserve(all_.size());
  for (const auto& [hash, tx] : all_) heap_.push_back(tx);
  std::make_heap(heap_.begin(), heap_.end(), Order());
  stales_ = 0;
}

void TxPricedList::DropStaleTop() {
  while (!heap_.empty() && Stale(heap_.front())) {
    Pop();
    if (stales_ > 0) --stales_;
  }
}

bool TxPricedList::Underpriced(const TransactionPtr& tx, const TxSet& locals) {
  if (locals.Contains(tx->Hash())) return false;
  DropStaleTop();
  if (heap_.empty()) {
    log::Error("Pricing query for empty pool");
    return false;
  }
  // A tie counts as underpriced: against a cheapest tip of 3, a tip of 3 is underpriced and 4 is
  // not.
  return !Order()(tx, heap_.front());
}

template <class Take>
Transactions TxPricedList::PopWhile(const TxSet& locals, Take take) {
  Transactions drop, save;
  // A hash that left the pool and came back can sit in the heap twice.
  std::unordered_set<common::Hash> taken;
  while (true) {
    DropStaleTop();
    if (heap_.empty() || !take(heap_.front(), drop)) break;
    TransactionPtr tx = Pop();
    const common::Hash hash = tx->Hash();
    if (!taken.insert(hash).second) continue;
    if (locals.Contains(hash)) {
      save.push_back(std::move(tx));
    } else {
      drop.push_back(std::move(tx));
    }
  }
  // Locals go back only after the loop; put back inside it, a cheap one would surface again and be
  // dropped as a duplicate.
  for (TransactionPtr& tx : save) Put(std::move(tx));
  return drop;
}

Transactions TxPricedList::Discard(size_t n, const TxSet& locals) {
  // Locals set aside do not count towards n, so the loop digs past them until it has n others or
  // the heap runs out.
  return PopWhile(locals, [n](const TransactionPtr&, const Transactions& drop) { return drop.size() < n; });
}

Transactions TxPricedList::Cap(const support::BigInt& threshold, const TxSet& locals) {
  return PopWhile(locals, [&](const TransactionPtr& cheapest, const Transactions&) {
    return cheapest->GasTipCap() < threshold;
  });
}

}  // namespace tarncore::core
