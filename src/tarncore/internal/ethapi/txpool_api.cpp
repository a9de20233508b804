/*
 * Serves a view of the pool as JSON built directly into a string. Content and Inspect share one
 * walk over the pending and queued groups, WriteContent calling WriteBySender for each, and differ
 * only in the callback that writes a transaction. Status reads the counts alone and does not fetch
 * the transactions.
 */
#include "tarncore/internal/ethapi/txpool_api.h"

#include "support/go_format.h"
#include "tarncore/internal/ethapi/rpc_objects.h"

namespace tarncore::internal::ethapi {

namespace {

// Writes {sender: {nonce: item}} with item written by `write`.
template <class WriteTx>
void WriteBySender(support::JsonWriter& w, const TxsBySender& txs, WriteTx write) {
  w.BeginObject();
  for (const auto& [sender, list] : txs) {
    w.Key(sender.Hex());
    w.BeginObject();
    for (const auto& tx : list) {
      // Object keys must be strings in JSON, so the nonce becomes decimal text: nonce 7 is written
      // as "7", not in hex.
      w.Key(std::to_string(tx->Nonce()));
      write(w, tx);
    }
    w.EndObject();
  }
  w.EndObject();
}

template <class WriteTx>
support::RawJson WriteContent(const PoolContent& content, WriteTx write) {
  // The writer appends to out, so out may be moved away only after the outermost object is closed.
  std::string out;
  support::JsonWriter w(out);
  w.BeginObject();
  w.Key("pending");
  WriteBySender(w, content.pending, write);
  w.Key("queued");
  WriteBySender(w, content.queued, write);
  w.EndObject();
  return {std::move(out)};
}

}  // namespace

void PublicTxPoolAPI::RpcMethods(rpc::MethodTable<PublicTxPoolAPI>& t) {
  t.Method("Content", &PublicTxPoolAPI::Content)
      .Method("Inspect", &PublicTxPoolAPI::Inspect)
      .Method("Status", &PublicTxPoolAPI::Status);
}

support::RawJson PublicTxPoolAPI::Content() {
  return WriteContent(b_->TxPoolContent(), [](support::JsonWriter& w, const core::types::TransactionPtr& tx) {
    ToJson(w, RPCTransaction::Pending(tx));
  });
}

support::RawJson PublicTxPoolAPI::Inspect() {
  return WriteContent(b_->TxPoolContent(), [](support::JsonWriter& w, const core::types::TransactionPtr& tx) {
    // A transaction without a recipient creates a contract, so To() must be tested before it is
    // dereferenced. A value of 5 with gas 21000 at price 7 reads "5 wei + 21000 × 7 gas".
    if (tx->To()) {
      w.String(support::GoFormat("%s: %v wei + %v × %v gas", tx->To()->Hex(), tx->Value().String(),
                                 tx->Gas().String(), tx->GasPrice().String()));
    } else {
      w.String(support::GoFormat("contract creation: %v wei + %v × %v gas", tx->Value().String(),
                                 tx->Gas().String(), tx->GasPrice().String()));
    }
  });
}

support::RawJson PublicTxPoolAPI::Status() {
  const PoolStats stats = b_->Stats();
  std::string out;
  support::JsonWriter w(out);
  w.BeginObject();
  // Unlike the nonce keys, the counts are hex-encoded strings.
  w.Key("pending").String(common::hexutil::EncodeUint64(static_cast<uint64_t>(stats.pending)));
  w.Key("queued").String(common::hexutil::EncodeUint64(static_cast<uint64_t>(stats.queued)));
  w.EndObject();
  return {std::move(out)};
}

}  // namespace tarncore::internal::ethapi
