/*
 * Encodes receipts to RLP and back in two forms. The consensus form is a list of post state,
 * cumulative gas, bloom and logs, handled directly by Receipt; the storage form adds the
 * transaction hash, contract address and gas used, and goes through a private record whose logs
 * carry their block position. The bloom of a group of receipts is built here as well, from their
 * logs.
 */
#include "tarncore/core/types/receipt.h"

#include "support/go_format.h"

namespace tarncore::core::types {

namespace {

// Copies each log, so the shared originals stay untouched. Null pointers are not allowed.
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

  static constexpr std::string_view kTypeName = "types.receiptStorageRLP";
  // The order of these calls is the order in the stored list, so changing it makes records already
  // written unreadable.
  template <class Self, class Fields>
  static void RlpFields(Self& self, Fields&& f) {
    f("PostStateOrStatus", self.PostState);
    f("CumulativeGasUsed", self.CumulativeGasUsed);
    f("Bloom", self.Bloom);
    f("TxHash", self.TxHash);
    f("ContractAddress", self.ContractAddress);
    f("Logs", self.Logs);
    f("GasUsed", self.GasUsed);
  }
};

StoredReceipt ToStored(const Receipt& r) {
  // The values are matched by position, so this list must follow the declaration order of
  // StoredReceipt.
  return {r.PostState, r.CumulativeGasUsed, r.Bloom, r.TxHash, r.ContractAddress, StorageLogs(r.Logs), r.GasUsed};
}

}  // namespace

Receipt NewReceipt(std::span<const uint8_t> root, const support::BigInt& cumulative_gas_used) {
  Receipt r;
  r.PostState.assign(root.begin(), root.end());
  r.CumulativeGasUsed = cumulative_gas_used;
  return r;
}

size_t Receipt::RlpLength() const {
  // The fields must stay the same as in EncodeRLP, or the length would not match the bytes
  // written.
  return rlp::ListSize(rlp::ListPayloadLength(PostState, CumulativeGasUsed, Bloom, Logs));
}

void Receipt::EncodeRLP(rlp::Writer& w) const { rlp::AppendList(w, PostState, CumulativeGasUsed, Bloom, Logs); }

// Fields are decoded in place, so the receipt is usable only after success. The fields outside the
// consensus form keep their values.
support::Error Receipt::DecodeRLP(rlp::Stream& s) {
  auto size = s.List();
  if (!size) return rlp::WrapStreamError(size.error(), kTypeName);
  const auto field = [&](std::string_view name, auto& v) -> support::Error {
    support::Error err = rlp::Decode(s, v);
    // The list ended before this field: one with two elements stops at Bloom with this error.
    if (err == rlp::EOL) return rlp::NewDecodeError("too few elements", kTypeName);
    if (err) return rlp::AddErrorContext(std::move(err), "." + std::string(name));
    return {};
  };
  if (auto err = field("PostStateOrStatus", PostState)) return err;
  if (auto err = field("CumulativeGasUsed", CumulativeGasUsed)) return err;
  if (auto err = field("Bloom", Bloom)) return err;
  if (auto err = field("Logs", Logs)) return err;
  return rlp::WrapStreamError(s.ListEnd(), kTypeName);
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

size_t ReceiptForStorage::RlpLength() const { return rlp::Length(ToStored(receipt)); }

void ReceiptForStorage::EncodeRLP(rlp::Writer& w) const { rlp::Append(w, ToStored(receipt)); }

support::Error ReceiptForStorage::DecodeRLP(rlp::Stream& s) {
  // Decoding into a scratch record keeps the held receipt unchanged on failure.
  StoredReceipt dec;
  if (auto err = rlp::Decode(s, dec)) return err;
  Receipt r;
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
  // Uses the logs, not each receipt's stored Bloom, so that field need not be set.
  for (const auto& r : receipts) out.Or(LogsBloom(r->Logs));
  return out;
}

}  // namespace tarncore::core::types
