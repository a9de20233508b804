// The JSON form of a transaction, as the JSON-RPC API sends and receives it.

#include "support/json.h"
#include "support/json_writer.h"
#include "tarncore/core/types/json_fields.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"

namespace tarncore::core::types {
namespace {

using json_fields::Write;

// The recovery identifier V stands for, in 8-bit arithmetic: the chain
// identifier is taken out of a protected V, the 27 offset out of any other.
uint8_t RecoveryId(const support::BigInt& v) {
  const uint64_t low = v.LowUint64();
  if (IsProtectedV(v)) {
    const uint64_t chain_id = DeriveChainId(v).LowUint64();
    return static_cast<uint8_t>(low - 35 - 2 * chain_id);
  }
  return static_cast<uint8_t>(low - 27);
}

}  // namespace

void ToJson(support::JsonWriter& w, const Transaction& tx) {
  const TxData& d = tx.data();
  w.BeginObject();
  w.Key("nonce"), Write(w, d.AccountNonce);
  w.Key("gasPrice"), Write(w, d.Price);
  w.Key("gas"), Write(w, d.GasLimit);
  w.Key("to");
  if (d.Recipient) {
    Write(w, *d.Recipient);
  } else {
    w.Null();
  }
  w.Key("value"), Write(w, d.Amount);
  w.Key("input"), Write(w, d.Payload);
  w.Key("v"), Write(w, d.V);
  w.Key("r"), Write(w, d.R);
  w.Key("s"), Write(w, d.S);
  w.Key("hash"), Write(w, tx.Hash());
  w.EndObject();
}

void ToJson(support::JsonWriter& w, const TransactionPtr& tx) {
  if (tx) {
    ToJson(w, *tx);
  } else {
    w.Null();
  }
}

std::string Transaction::MarshalJSON() const {
  std::string out;
  support::JsonWriter w(out);
  ToJson(w, *this);
  return out;
}

support::Error Transaction::UnmarshalJSON(const support::JsonValue& v) {
  TxData dec;
  json_fields::ObjectReader r(v, "txdata", "types.txdata");
  r.Required("nonce", dec.AccountNonce);
  r.Required("gasPrice", dec.Price);
  r.Required("gas", dec.GasLimit);
  common::Address to;
  if (r.Optional("to", to)) dec.Recipient = to;
  r.Required("value", dec.Amount);
  r.Required("input", dec.Payload);
  r.Required("v", dec.V);
  r.Required("r", dec.R);
  r.Required("s", dec.S);
  common::Hash hash;
  if (r.Optional("hash", hash)) dec.Hash = hash;
  if (auto err = r.Finish()) return err;

  if (!crypto::ValidateSignatureValues(RecoveryId(dec.V), dec.R, dec.S, /*homestead=*/false)) return ErrInvalidSig;
  data_ = std::move(dec);
  hash_.store(nullptr);
  size_.store(nullptr);
  from_.store(nullptr);
  return {};
}

support::Error Transaction::UnmarshalJSON(std::string_view json) {
  auto doc = support::ParseJson(json);
  if (!doc) return doc.error();
  return UnmarshalJSON(*doc);
}

support::Error FromJson(const support::JsonValue& v, TransactionPtr& out) {
  auto tx = std::make_shared<Transaction>();
  if (auto err = tx->UnmarshalJSON(v)) return err;
  out = std::move(tx);
  return {};
}

}  // namespace tarncore::core::types
