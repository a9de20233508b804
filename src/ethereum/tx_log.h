// How the bridge names a transaction in its log records.
#pragma once

#include "support/log_value.h"
#include "tarncore/core/types/transaction.h"

namespace ethereum {

// The transaction as its hash, which eth_getTransactionByHash and the
// receipt look up: one short field per record. Its multi-line text form,
// written for every transaction checked and delivered, cost more than the
// check itself and most of the log's volume. Null for none.
inline support::LogValue TxValue(const tarncore::core::types::TransactionPtr& tx) {
  if (!tx) return nullptr;
  return support::LogLazy{[tx] { return support::LogValue(tx->Hash().Hex()); }};
}

}  // namespace ethereum
