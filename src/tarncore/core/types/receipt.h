// Receipt: the outcome of one transaction in a block.
//
// Consensus RLP (hashed into the receipts root):
//   [PostState, CumulativeGasUsed, Bloom, Logs]
// A typed transaction's receipt has the type of its transaction (EIP-2718):
// its binary form is the type byte followed by that list, and inside an RLP
// list it is a string holding the binary form, as a typed transaction is.
// Storage RLP (ReceiptForStorage, kept per block in the chain database):
//   [PostState, CumulativeGasUsed, Bloom, TxHash, ContractAddress,
//    Logs (storage form), GasUsed, Type]
// where Type is present only for a typed receipt, so that legacy ones are
// stored as they always were.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "tarncore/common/types.h"
#include "tarncore/core/types/bloom.h"
#include "tarncore/core/types/log.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/rlp/codec.h"

namespace support {
class JsonValue;
class JsonWriter;
}  // namespace support

namespace tarncore::core::types {

struct Receipt {
  uint8_t Type = LegacyTxType;  // the transaction's
  // Consensus fields. PostState is the state root after the transaction
  // (32 bytes) before Byzantium, and from then on its status (EIP-658): the
  // one byte 1 for success, empty for failure.
  std::vector<uint8_t> PostState;
  support::BigInt CumulativeGasUsed;
  types::Bloom Bloom;
  std::vector<LogPtr> Logs;
  // Implementation fields, stored only in the storage form.
  common::Hash TxHash;
  common::Address ContractAddress;  // zero unless a contract was created
  support::BigInt GasUsed;

  bool HasStatus() const { return PostState.size() != 32; }
  bool Succeeded() const { return PostState.size() == 1 && PostState[0] == 1; }
  void SetStatus(bool succeeded) { PostState.assign(succeeded ? 1 : 0, 1); }

  // "receipt{med=%x cgas=%v bloom=%x logs=%v}".
  std::string String() const;

  // JSON: "root", "cumulativeGasUsed", "logsBloom", "logs" (each log in its
  // full JSON form; an empty list is []), "transactionHash",
  // "contractAddress" and "gasUsed".
  std::string MarshalJSON() const;
  // Reads the same form. "contractAddress" is optional; the others are
  // required ("missing required field 'root' for Receipt", ...). The receipt
  // is replaced only on success.
  support::Error UnmarshalJSON(std::string_view json);

  // The binary form, appended to out: the list, or type ‖ list.
  void EncodeBinary(rlp::Bytes& out) const;
  // Reads the binary form, which must fill bytes exactly; sets the type
  // and the consensus fields only.
  support::Error UnmarshalBinary(std::span<const uint8_t> bytes);

  static constexpr std::string_view kTypeName = "types.Receipt";
  // The form inside an RLP list.
  size_t RlpLength() const;
  void EncodeRLP(rlp::Writer& w) const;
  // Reads either form of EncodeRLP; sets the type and the consensus
  // fields only.
  support::Error DecodeRLP(rlp::Stream& s);
};

// A receipt with its post state root and cumulative gas.
Receipt NewReceipt(std::span<const uint8_t> root, const support::BigInt& cumulative_gas_used);

using ReceiptPtr = std::shared_ptr<Receipt>;
using Receipts = std::vector<ReceiptPtr>;

void ToJson(support::JsonWriter& w, const Receipt& r);
// A null pointer writes null.
void ToJson(support::JsonWriter& w, const ReceiptPtr& r);
// Receipt::UnmarshalJSON of a parsed value; out is unchanged on error.
// Reading a ReceiptPtr makes a new receipt.
support::Error FromJson(const support::JsonValue& v, Receipt& out);
support::Error FromJson(const support::JsonValue& v, ReceiptPtr& out);

// The storage form of a receipt.
struct ReceiptForStorage {
  Receipt receipt;

  static constexpr std::string_view kTypeName = "types.receiptStorageRLP";
  size_t RlpLength() const;
  void EncodeRLP(rlp::Writer& w) const;
  support::Error DecodeRLP(rlp::Stream& s);
};

// The OR of every receipt's logs bloom.
types::Bloom CreateBloom(const Receipts& receipts);

}  // namespace tarncore::core::types
