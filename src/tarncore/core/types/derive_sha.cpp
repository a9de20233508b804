/*
 * Derive does the work for all three list types. It walks the list once, turns each element into
 * bytes through the EncodeBinary overload for its type, and stores them in a fresh trie whose hash
 * is the result.
 */
#include "tarncore/core/types/derive_sha.h"

#include "tarncore/rlp/codec.h"
#include "tarncore/trie/trie.h"

namespace tarncore::core::types {

namespace {

void EncodeBinary(const TransactionPtr& tx, rlp::Bytes& out) { tx->EncodeBinary(out); }
void EncodeBinary(const ReceiptPtr& receipt, rlp::Bytes& out) { receipt->EncodeBinary(out); }
void EncodeBinary(const Withdrawal& wd, rlp::Bytes& out) { (void)rlp::Encode(out, wd); }

template <class List>
common::Hash Derive(const List& list) {
  trie::Trie t;
  rlp::Bytes key, value;
  for (size_t i = 0; i < list.size(); ++i) {
    key.clear();
    value.clear();
    rlp::Writer kw(key);
    // The index is RLP-encoded, so key bytes don't follow list order: 0 becomes 0x80, 1 becomes
    // 0x01 and 128 becomes 0x81 0x80.
    kw.AppendUint(i);
    EncodeBinary(list[i], value);
    t.Update(key, value);
  }
  return t.Hash();
}

}  // namespace

common::Hash DeriveSha(const Transactions& txs) { return Derive(txs); }

common::Hash DeriveSha(const Receipts& receipts) { return Derive(receipts); }

common::Hash DeriveSha(const Withdrawals& withdrawals) { return Derive(withdrawals); }

}  // namespace tarncore::core::types
