// The RLP payload of each transaction type, listed once for the encoder,
// the decoder and the signing hashes (internal to this library).
#pragma once

#include <cstdint>
#include <string_view>

#include "support/error.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/rlp/codec.h"

namespace tarncore::core::types::tx_fields {

constexpr bool Known(uint8_t type) { return KnownTxType(type); }

// The payload's name in decoding errors.
constexpr std::string_view PayloadName(uint8_t type) {
  switch (type) {
    case AccessListTxType:
      return "types.AccessListTx";
    case DynamicFeeTxType:
      return "types.DynamicFeeTx";
    case SetCodeTxType:
      return "types.SetCodeTx";
    default:
      return "types.txdata";
  }
}

// Calls f(name, field[, option]) for each content field of d's type in
// order, then for V, R and S when `signature`.
template <class D, class F>
void Visit(D& d, F&& f, bool signature) {
  switch (d.Type) {
    case AccessListTxType:
      f("ChainID", d.ChainID);
      f("Nonce", d.AccountNonce);
      f("GasPrice", d.Price);
      f("Gas", d.GasLimit);
      f("To", d.Recipient, rlp::kNilString);
      f("Value", d.Amount);
      f("Data", d.Payload);
      f("AccessList", d.AccessList);
      break;
    case DynamicFeeTxType:
    case SetCodeTxType: {
      // A set-code transaction is a dynamic fee one with authorizations,
      // whose recipient is required: without the nil option an empty
      // string does not decode as an address. A typed transaction's absent
      // recipient is the empty string only (EIP-2930, EIP-1559), so that
      // the transaction has one encoding and one hash.
      const bool set_code = d.Type == SetCodeTxType;
      f("ChainID", d.ChainID);
      f("Nonce", d.AccountNonce);
      f("GasTipCap", d.TipCap);
      f("GasFeeCap", d.Price);
      f("Gas", d.GasLimit);
      if (set_code) {
        f("To", d.Recipient);
      } else {
        f("To", d.Recipient, rlp::kNilString);
      }
      f("Value", d.Amount);
      f("Data", d.Payload);
      f("AccessList", d.AccessList);
      if (set_code) f("AuthList", d.AuthList);
      break;
    }
    default:
      f("AccountNonce", d.AccountNonce);
      f("Price", d.Price);
      f("GasLimit", d.GasLimit);
      f("Recipient", d.Recipient, rlp::kNil);
      f("Amount", d.Amount);
      f("Payload", d.Payload);
      break;
  }
  if (signature) {
    f("V", d.V);
    f("R", d.R);
    f("S", d.S);
  }
}

// The payload list's content length.
inline size_t PayloadLength(const TxData& d, bool signature) {
  rlp::detail::LengthFields f;
  Visit(d, f, signature);
  return f.n;
}

// Appends the payload list, whose content is `payload` bytes long.
inline void AppendPayload(rlp::Writer& w, const TxData& d, bool signature, size_t payload) {
  w.AppendListHeader(payload);
  rlp::detail::AppendFields f{w};
  Visit(d, f, signature);
}

}  // namespace tarncore::core::types::tx_fields
