/*
 * Checks both price orders on small hand-made lists and on pseudo-random ones. The merge test
 * replays the expected choice beside the real one, counting what each account has given so far,
 * and the last test walks through Pop, Shift and the empty state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "tarncore/core/types/transaction_order.h"

namespace tarncore::core::types {
namespace {

using support::BigInt;

TransactionPtr Tx(uint64_t nonce, int64_t price) {
  return NewTransaction(nonce, common::Address(), BigInt(0), BigInt(21000), BigInt(price), {});
}

// Only the last byte differs, so addresses sort in the order of n and tie-breaks are predictable.
common::Address Account(uint8_t n) {
  common::Address a;
  a[19] = n;
  return a;
}

TEST(TxByPrice, HeapGivesHighestPriceFirst) {
  TxByPrice heap;
  // The repeated 9 checks that equal prices are both kept.
  for (int64_t price : {5, 1, 9, 3, 9, 7}) heap.Push(Tx(0, price));
  EXPECT_EQ(heap.Len(), 6u);
  EXPECT_EQ(heap.Peek()->GasPrice(), BigInt(9));
  std::vector<int64_t> got;
  while (!heap.empty()) got.push_back(static_cast<int64_t>(heap.Pop()->GasPrice().Uint64()));
  EXPECT_EQ(got, (std::vector<int64_t>{9, 9, 7, 5, 3, 1}));
}

// The merge against its definition: every transaction comes out once, each
// account's in nonce order, and each one has the highest price among the
// accounts' next transactions at the time it comes out.
TEST(TransactionsByPriceAndNonce, MergesByPriceKeepingNonceOrder) {
  // The fixed seed makes each run build the same lists.
  std::mt19937 rng(7);
  std::map<common::Address, Transactions> lists;
  size_t total = 0;
  for (uint8_t a = 1; a <= 25; ++a) {
    const size_t n = rng() % 6;  // some accounts have nothing
    // Prices below 20 over up to 25 accounts make ties likely, which exercises the address rule.
    for (uint64_t nonce = 0; nonce < n; ++nonce) lists[Account(a)].push_back(Tx(nonce, rng() % 20));
    total += n;
  }
  // Keyed by pointer, not hash: these transactions carry no sender, so two accounts can hold ones
  // with equal content and equal hashes.
  std::map<const Transaction*, common::Address> owner;
  for (const auto& [account, list] : lists) {
    for (const auto& tx : list) owner[tx.get()] = account;
  }

  // Copying the lists copies shared pointers, so the merge returns the same objects that owner
  // knows.
  TransactionsByPriceAndNonce merge(lists);
  std::map<common::Address, size_t> next;  // per account, how many came out
  size_t seen = 0;
  while (TransactionPtr tx = merge.Peek()) {
    const common::Address& account = owner.at(tx.get());
    // Nonces start at 0 without gaps, so the count already taken is also the next nonce expected.
    ASSERT_EQ(tx->Nonce(), next[account]) << "account order broken";
    for (const auto& [other, list] : lists) {
      if (next[other] < list.size()) {
        const auto& head = list[next[other]];
        EXPECT_GE(tx->GasPrice(), head->GasPrice());
        if (tx->GasPrice() == head->GasPrice()) {
          EXPECT_LE(account, other) << "ties go by account";
        }
      }
    }
    ++next[account];
    ++seen;
    merge.Shift();
  }
  // With the nonce check above, equal counts mean nothing was lost or repeated.
  EXPECT_EQ(seen, total);
}

TEST(TransactionsByPriceAndNonce, PopDropsTheRestOfTheAccount) {
  std::map<common::Address, Transactions> lists;
  lists[Account(1)] = {Tx(0, 10), Tx(1, 10), Tx(2, 10)};
  // The 20 waits behind its account's 5, so the 10 of account 1 goes first.
  lists[Account(2)] = {Tx(0, 5), Tx(1, 20)};
  lists[Account(3)] = {};
  TransactionsByPriceAndNonce merge(std::move(lists));

  ASSERT_NE(merge.Peek(), nullptr);
  EXPECT_EQ(merge.Peek()->GasPrice(), BigInt(10));
  merge.Pop();  // account 1 is out, with its nonces 1 and 2
  EXPECT_EQ(merge.Peek()->GasPrice(), BigInt(5));
  merge.Shift();
  EXPECT_EQ(merge.Peek()->GasPrice(), BigInt(20));
  EXPECT_EQ(merge.Peek()->Nonce(), 1u);
  merge.Shift();
  EXPECT_EQ(merge.Peek(), nullptr);
  merge.Shift();  // no-ops once empty
  merge.Pop();
  EXPECT_EQ(merge.Peek(), nullptr);

  TransactionsByPriceAndNonce none({});
  EXPECT_EQ(none.Peek(), nullptr);
}

}  // namespace
}  // namespace tarncore::core::types
