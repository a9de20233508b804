// DeriveSha: the root of a trie whose key i is RLP(i) and whose value is the
// binary form of element i (its RLP, or for a typed one the type byte and
// its RLP, EIP-2718); the transactions, receipts and withdrawals roots of a
// header.
#pragma once

#include "tarncore/common/types.h"
#include "tarncore/core/types/receipt.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/core/types/withdrawal.h"

namespace tarncore::core::types {

// The root of an empty list: the empty trie.
inline const common::Hash EmptyRootHash =
    common::HexToHash("56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421");
// Keccak-256 of the RLP of an empty list.
inline const common::Hash EmptyUncleHash =
    common::HexToHash("1dcc4de8dec75d7aab85b567b6ccd41ad312451b948a7413f0a142fd40d49347");

common::Hash DeriveSha(const Transactions& txs);
// Receipts in consensus form.
common::Hash DeriveSha(const Receipts& receipts);
common::Hash DeriveSha(const Withdrawals& withdrawals);

}  // namespace tarncore::core::types
