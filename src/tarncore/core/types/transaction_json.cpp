// The JSON form of a transaction, as the JSON-RPC API sends and receives it.

#include "support/json.h"
#include "support/json_writer.h"
#include "support/go_format.h"
#include "tarncore/core/types/json_fields.h"
#include "tarncore/core/types/transaction_fields.h"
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

// The members of a transaction, in the order they are written. The hash is
// written as the transaction's own; one read is kept in the data. A typed
// transaction also has "type", "chainId", "accessList" and "yParity" (the
// same value as "v"); a dynamic fee or set code one has
// "maxPriorityFeePerGas" and "maxFeePerGas" in place of "gasPrice"; a set
// code one has "authorizationList" and a required "to".
constexpr auto kTxFields = [](auto& d, auto& f, const auto& hash) {
  const bool typed = d.Type != LegacyTxType;
  if (typed) {
    f.Computed("type", [&] { return uint64_t{d.Type}; });
    f.Required("chainId", d.ChainID);
  }
  f.Required("nonce", d.AccountNonce);
  if (HasFeeCaps(d.Type)) {
    f.Required("maxPriorityFeePerGas", d.TipCap);
    f.Required("maxFeePerGas", d.Price);
  } else {
    f.Required("gasPrice", d.Price);
  }
  f.Required("gas", d.GasLimit);
  if (d.Type == SetCodeTxType) {
    f.Required("to", d.Recipient);
  } else {
    f.Optional("to", d.Recipient);
  }
  f.Required("value", d.Amount);
  f.Required("input", d.Payload);
  if (typed) f.Optional("accessList", d.AccessList);
  if (d.Type == SetCodeTxType) f.Required("authorizationList", d.AuthList);
  f.Required("v", d.V);
  f.Required("r", d.R);
  f.Required("s", d.S);
  if (typed) f.Computed("yParity", [&] { return d.V; });
  f.Computed("hash", hash, d.Hash);
};

}  // namespace

void ToJson(support::JsonWriter& w, const Transaction& tx) {
  json_fields::WriteObject(w, tx.data(), [&](const TxData& d, auto& f) {
    kTxFields(d, f, [&] { return tx.Hash(); });
  });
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
  // The type decides which members the rest of the object has.
  uint8_t type = LegacyTxType;
  if (v.is_object()) {
    if (const support::JsonValue* t = v.Find("type", /*fold_case=*/true); t != nullptr && !t->is_null()) {
      uint64_t n = 0;
      if (auto err = json_fields::Decode(*t, n)) return err;
      if (n == LegacyTxType || n > 0xff || !tx_fields::Known(static_cast<uint8_t>(n))) {
        return support::Error::Wrap(support::GoFormat("transaction type %d not supported", n), ErrTxTypeNotSupported);
      }
      type = static_cast<uint8_t>(n);
    }
  }
  TxData dec;
  auto fields = [type](TxData& d, auto& f) {
    d.Type = type;
    kTxFields(d, f, [] { return common::Hash(); });
  };
  if (auto err = json_fields::ReadObject(v, "txdata", "types.txdata", dec, fields)) return err;

  const uint8_t recovery = type == LegacyTxType ? RecoveryId(dec.V) : static_cast<uint8_t>(dec.V.LowUint64());
  if ((type != LegacyTxType && dec.V.BitLen() > 1) ||
      !crypto::ValidateSignatureValues(recovery, dec.R, dec.S, /*homestead=*/false))
    return ErrInvalidSig;
  data_ = std::move(dec);
  hash_.store(nullptr);
  size_.store(nullptr);
  from_.store(nullptr);
  enc_.store(nullptr);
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
