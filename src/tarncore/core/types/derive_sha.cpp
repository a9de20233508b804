#include "tarncore/core/types/derive_sha.h"

#include "tarncore/trie/trie.h"

namespace tarncore::core::types {

namespace {

template <class List>
common::Hash Derive(const List& list) {
  trie::Trie t;
  rlp::Bytes key, value;
  for (size_t i = 0; i < list.size(); ++i) {
    key.clear();
    value.clear();
    rlp::Writer kw(key);
    kw.AppendUint(i);
    list[i]->EncodeBinary(value);
    t.Update(key, value);
  }
  return t.Hash();
}

}  // namespace

common::Hash DeriveSha(const Transactions& txs) { return Derive(txs); }

common::Hash DeriveSha(const Receipts& receipts) { return Derive(receipts); }

}  // namespace tarncore::core::types
