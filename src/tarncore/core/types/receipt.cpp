/*
 * Converts receipts between memory and their byte forms: the consensus list, that list behind a
 * type byte, and the storage record. Encoders measure the payload first, because an RLP header
 * carries its length ahead of the content. UnmarshalBinary and both DecodeRLP methods fill a local
 * receipt and replace their target only after the last check, so a failed read leaves it as it
 * was. Consensus reads share DecodeList and TakeConsensus, while storage goes through
 * StoredReceipt.
 */
#include "tarncore/core/types/receipt.h"

#include "support/go_format.h"
#include "tarncore/core/types/transaction_fields.h"

namespace tarncore::core::types {

namespace {

std::vector<LogForStorage> StorageLogs(const std::vector<LogPtr>& logs) {
  std::vector<LogForStorage> out;
  out.reserve(logs.size());
  for (const auto& l : logs) out.push_back({*l});
  return out;
}

// The stored record with the logs in storage form.
struct StoredReceipt {
  std::vector<uint8_t> PostState;
  support::BigInt CumulativeGasUsed;
  types::Bloom Bloom;
  common::Hash TxHash;
  common::Address ContractAddress;
  std::vector<LogForStorage> Logs;
  support::BigInt GasUsed;
  std::vector<uint64_t> Type;  // one element for a typed receipt, none else

  static constexpr std::string_view kTypeName = "types.receiptStorageRLP";
  template <class Self, class Fields>
  static void RlpFields(Self& self, Fields&& f) {
    f("PostStateOrStatus", self.PostState);
    f("CumulativeGasUsed", self.CumulativeGasUsed);
    f("Bloom", self.Bloom);
    f("TxHash", self.TxHash);
    f("ContractAddress", self.ContractAddress);
    f("Logs", self.Logs);
    f("GasUsed", self.GasUsed);
    // The tail takes whatever elements remain in the list, so an empty vector adds nothing and a
    // legacy record ends at GasUsed.
    f("Type", self.Type, rlp::kTail);
  }
};

StoredReceipt ToStored(const Receipt& r) {
  StoredReceipt s{r.PostState, r.CumulativeGasUsed, r.Bloom, r.TxHash, r.ContractAddress, StorageLogs(r.Logs),
                  r.GasUsed, {}};
  if (r.Type != LegacyTxType) s.Type.push_back(r.Type);
  return s;
}

// The fields and their order must match EncodeBinary, EncodeRLP and DecodeList; a mismatch would
// put a wrong length in the header.
size_t ListPayload(const Receipt& r) {
  return rlp::ListPayloadLength(r.PostState, r.CumulativeGasUsed, r.Bloom, r.Logs);
}

// Reads the consensus list into r.
support::Error DecodeList(rlp::Stream& s, Receipt& r) {
  auto size = s.List();
  if (!size) return rlp::WrapStreamError(size.error(), Receipt::kTypeName);
  const auto field = [&](std::string_view name, auto& v) -> support::Error {
    support::Error err = rlp::Decode(s, v);
    // EOL means the list ended before this field, which is reported for the record as a whole;
    // other failures carry the field name, such as ".Logs".
    if (err == rlp::EOL) return rlp::NewDecodeError("too few elements", Receipt::kTypeName);
    if (err) return rlp::AddErrorContext(std::move(err), "." + std::string(name));
    return {};
  };
  if (auto err = field("PostStateOrStatus", r.PostState)) return err;
  if (auto err = field("CumulativeGasUsed", r.CumulativeGasUsed)) return err;
  if (auto err = field("Bloom", r.Bloom)) return err;
  if (auto err = field("Logs", r.Logs)) return err;
  return rlp::WrapStreamError(s.ListEnd(), Receipt::kTypeName);
}

// Moves the type and the consensus fields of from into to.
void TakeConsensus(Receipt& to, Receipt& from) {
  // TxHash, ContractAddress and GasUsed keep the values they had in the target, since the
  // consensus form has no place for them.
  to.Type = from.Type;
  to.PostState = std::move(from.PostState);
  to.CumulativeGasUsed = std::move(from.CumulativeGasUsed);
  to.Bloom = from.Bloom;
  to.Logs = std::move(from.Logs);
}

// Reads the binary form of a typed receipt into r.
support::Error DecodeTyped(std::span<const uint8_t> bytes, Receipt& r) {
  if (bytes.size() <= 1) return support::Error::New("typed receipt too short");
  // The legacy type is refused as a prefix, since a legacy receipt is written as a bare list.
  if (bytes[0] == LegacyTxType || !tx_fields::Known(bytes[0])) {
    return support::Error::Wrap(support::GoFormat("receipt type %d not supported", bytes[0]), ErrTxTypeNotSupported);
  }
  r.Type = bytes[0];
  rlp::Stream s(bytes.subspan(1));
  if (auto err = DecodeList(s, r)) return err;
  if (s.remaining() > 0) return rlp::ErrMoreThanOneValue;
  return {};
}

}  // namespace

Receipt NewReceipt(std::span<const uint8_t> root, const support::BigInt& cumulative_gas_used) {
  Receipt r;
  r.PostState.assign(root.begin(), root.end());
  r.CumulativeGasUsed = cumulative_gas_used;
  return r;
}

void Receipt::EncodeBinary(rlp::Bytes& out) const {
  const size_t payload = ListPayload(*this);
  out.reserve(out.size() + 1 + rlp::ListSize(payload));
  if (Type != LegacyTxType) out.push_back(Type);
  rlp::Writer w(out);
  w.AppendListHeader(payload);
  rlp::Append(w, PostState);
  rlp::Append(w, CumulativeGasUsed);
  rlp::Append(w, Bloom);
  rlp::Append(w, Logs);
}

support::Error Receipt::UnmarshalBinary(std::span<const uint8_t> bytes) {
  Receipt r;
  // An RLP list starts at 0xc0 or higher, so a first byte up to 0x7f can only be a type. Empty
  // input takes the list branch.
  if (!bytes.empty() && bytes[0] <= 0x7f) {
    if (auto err = DecodeTyped(bytes, r)) return err;
  } else {
    rlp::Stream s(bytes);
    if (auto err = DecodeList(s, r)) return err;
    if (s.remaining() > 0) return rlp::ErrMoreThanOneValue;
  }
  TakeConsensus(*this, r);
  return {};
}

size_t Receipt::RlpLength() const {
  const size_t list = rlp::ListSize(ListPayload(*this));
  // A typed receipt is a string around type and list. With a one-byte success status, gas 21000
  // and no logs, the payload is 1 + 3 + 259 + 1 = 264, the list 267 and the whole 3 + 1 + 267 =
  // 271.
  return Type == LegacyTxType ? list : rlp::HeaderLength(1 + list) + 1 + list;
}

void Receipt::EncodeRLP(rlp::Writer& w) const {
  const size_t payload = ListPayload(*this);
  if (Type != LegacyTxType) {
    w.AppendStringHeader(1 + rlp::ListSize(payload));
    w.out().push_back(Type);
  }
  rlp::AppendList(w, PostState, CumulativeGasUsed, Bloom, Logs);
}

support::Error Receipt::DecodeRLP(rlp::Stream& s) {
  auto item = s.Kind();
  if (!item) return item.error();
  Receipt r;
  if (item->kind == rlp::Kind::List) {
    if (auto err = DecodeList(s, r)) return err;
  } else {
    auto bytes = s.Bytes();
    if (!bytes) return rlp::WrapStreamError(bytes.error(), kTypeName);
    if (auto err = DecodeTyped(*bytes, r)) return err;
  }
  TakeConsensus(*this, r);
  return {};
}

std::string Receipt::String() const {
  std::string logs = "[";
  for (size_t i = 0; i < Logs.size(); ++i) {
    if (i) logs += " ";
    logs += Logs[i]->String();
  }
  logs += "]";
  return support::GoFormat("receipt{med=%x cgas=%v bloom=%x logs=%v}", std::span<const uint8_t>(PostState),
                           CumulativeGasUsed, Bloom, logs);
}

// Length and encoding both start from ToStored, so they agree on the optional type element; each
// call copies the logs.
size_t ReceiptForStorage::RlpLength() const { return rlp::Length(ToStored(receipt)); }

void ReceiptForStorage::EncodeRLP(rlp::Writer& w) const { rlp::Append(w, ToStored(receipt)); }

support::Error ReceiptForStorage::DecodeRLP(rlp::Stream& s) {
  StoredReceipt dec;
  if (auto err = rlp::Decode(s, dec)) return err;
  // The tail may hold several 64-bit values, so count, range and type are checked before
  // narrowing: 0x102 would otherwise become 2. An explicit legacy type is refused, as the encoder
  // leaves it out.
  if (dec.Type.size() > 1 ||
      (!dec.Type.empty() && (dec.Type[0] == LegacyTxType || dec.Type[0] > 0xff ||
                             !tx_fields::Known(static_cast<uint8_t>(dec.Type[0]))))) {
    return rlp::NewDecodeError("invalid receipt type", kTypeName);
  }
  Receipt r;
  if (!dec.Type.empty()) r.Type = static_cast<uint8_t>(dec.Type[0]);
  r.PostState = std::move(dec.PostState);
  r.CumulativeGasUsed = std::move(dec.CumulativeGasUsed);
  r.Bloom = dec.Bloom;
  r.TxHash = dec.TxHash;
  r.ContractAddress = dec.ContractAddress;
  r.GasUsed = std::move(dec.GasUsed);
  r.Logs.reserve(dec.Logs.size());
  for (auto& l : dec.Logs) r.Logs.push_back(std::make_shared<Log>(std::move(l.log)));
  receipt = std::move(r);
  return {};
}

Bloom CreateBloom(const Receipts& receipts) {
  Bloom out;
  // The bloom is computed anew from the logs, not taken from the receipts' Bloom fields.
  for (const auto& r : receipts) out.Or(LogsBloom(r->Logs));
  return out;
}

}  // namespace tarncore::core::types
