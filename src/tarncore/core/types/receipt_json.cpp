// The JSON forms of logs and receipts, as the JSON-RPC API and the filters
// send them.

#include "support/json.h"
#include "support/json_codec.h"
#include "support/json_writer.h"
#include "tarncore/core/types/json_fields.h"
#include "tarncore/core/types/log.h"
#include "tarncore/core/types/receipt.h"
#include "tarncore/core/types/transaction.h"

namespace tarncore::core::types {
namespace {

using json_fields::Write;

// Serves both Log and Receipt, with overload resolution picking the ToJson for T. The text is
// complete once ToJson returns.
template <class T>
std::string Marshal(const T& value) {
  std::string out;
  support::JsonWriter w(out);
  ToJson(w, value);
  return out;
}

// A syntax error returns before out is touched; on later failures, the state of out depends on the
// FromJson overload chosen for T.
template <class T>
support::Error Unmarshal(std::string_view json, T& out) {
  auto doc = support::ParseJson(json);
  if (!doc) return doc.error();
  return FromJson(*doc, out);
}

template <class T>
void WritePtr(support::JsonWriter& w, const std::shared_ptr<T>& p) {
  if (p) {
    ToJson(w, *p);
  } else {
    w.Null();
  }
}

// Reads into a new object and assigns it last, so an error leaves out as it was and other holders
// of the old pointer see no change. JSON null has no special case here: it goes to FromJson like
// any other value, although WritePtr writes null for an empty pointer.
template <class T>
support::Error ReadPtr(const support::JsonValue& v, std::shared_ptr<T>& out) {
  auto value = std::make_shared<T>();
  if (auto err = FromJson(v, *value)) return err;
  out = std::move(value);
  return {};
}

// The members of a log, in the order they are written.
constexpr auto kLogFields = [](auto& log, auto& f) {
  // This one list drives both directions: WriteObject gets it with a const log, ReadObject with
  // the log being filled. Renaming a key therefore changes the output and the accepted input
  // together.
  f.Required("address", log.Address);
  f.Required("topics", log.Topics);
  f.Required("data", log.Data);
  f.Optional("blockNumber", log.BlockNumber);
  f.Required("transactionHash", log.TxHash);
  f.Required("transactionIndex", log.TxIndex);
  f.Optional("blockHash", log.BlockHash);
  f.Required("logIndex", log.Index);
  f.Optional("removed", log.Removed);
};

// The members of a receipt, in the order they are written; "type" only for
// the receipt of a typed transaction.
constexpr auto kReceiptFields = [](auto& r, auto& f) {
  if (json_fields::kReading<decltype(f)> || r.Type != LegacyTxType) f.Optional("type", r.Type);
  f.Required("root", r.PostState);
  f.Required("cumulativeGasUsed", r.CumulativeGasUsed);
  f.Required("logsBloom", r.Bloom);
  f.Required("logs", r.Logs);
  f.Required("transactionHash", r.TxHash);
  f.Optional("contractAddress", r.ContractAddress);
  f.Required("gasUsed", r.GasUsed);
};

}  // namespace

namespace json_fields {

// Entries collect in a local vector that replaces out only once all are read: a bad third entry
// discards the first two and leaves out alone. An empty array gives an empty list.
support::Error Decode(const support::JsonValue& v, std::vector<LogPtr>& out) {
  if (!v.is_array()) return support::JsonTypeError(v, "[]*types.Log");
  std::vector<LogPtr> logs(v.size());
  // A null entry reads as a log without fields, so it is reported missing
  // its address rather than kept as an empty slot.
  for (size_t i = 0; i < v.size(); ++i) {
    // The slot starts null; ReadPtr puts a new log in it, so a successful read leaves no null
    // pointers in the list.
    if (auto err = FromJson(v[i], logs[i])) return err;
  }
  out = std::move(logs);
  return {};
}

void Write(support::JsonWriter& w, const std::vector<LogPtr>& v) {
  w.BeginArray();
  for (const auto& log : v) ToJson(w, log);
  w.EndArray();
}

}  // namespace json_fields

void ToJson(support::JsonWriter& w, const Log& log) { json_fields::WriteObject(w, log, kLogFields); }

void ToJson(support::JsonWriter& w, const LogPtr& log) { WritePtr(w, log); }

support::Error FromJson(const support::JsonValue& v, Log& out) {
  return json_fields::ReadObject(v, "Log", "types.Log", out, kLogFields);
}

support::Error FromJson(const support::JsonValue& v, LogPtr& out) { return ReadPtr(v, out); }

std::string Log::MarshalJSON() const { return Marshal(*this); }
support::Error Log::UnmarshalJSON(std::string_view json) { return Unmarshal(json, *this); }

void ToJson(support::JsonWriter& w, const Receipt& r) { json_fields::WriteObject(w, r, kReceiptFields); }

void ToJson(support::JsonWriter& w, const ReceiptPtr& r) { WritePtr(w, r); }

// The first name is the one quoted in messages such as "missing required field 'root' for
// Receipt".
support::Error FromJson(const support::JsonValue& v, Receipt& out) {
  return json_fields::ReadObject(v, "Receipt", "types.Receipt", out, kReceiptFields);
}

support::Error FromJson(const support::JsonValue& v, ReceiptPtr& out) { return ReadPtr(v, out); }

std::string Receipt::MarshalJSON() const { return Marshal(*this); }
support::Error Receipt::UnmarshalJSON(std::string_view json) { return Unmarshal(json, *this); }

}  // namespace tarncore::core::types
