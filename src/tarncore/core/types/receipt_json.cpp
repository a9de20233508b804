// The JSON forms of logs and receipts, as the JSON-RPC API and the filters
// send them.

#include "support/json.h"
#include "support/json_codec.h"
#include "support/json_writer.h"
#include "tarncore/core/types/json_fields.h"
#include "tarncore/core/types/log.h"
#include "tarncore/core/types/receipt.h"

namespace tarncore::core::types {
namespace {

using json_fields::Write;

template <class T>
std::string Marshal(const T& value) {
  std::string out;
  support::JsonWriter w(out);
  ToJson(w, value);
  return out;
}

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

template <class T>
support::Error ReadPtr(const support::JsonValue& v, std::shared_ptr<T>& out) {
  auto value = std::make_shared<T>();
  if (auto err = FromJson(v, *value)) return err;
  out = std::move(value);
  return {};
}

}  // namespace

void ToJson(support::JsonWriter& w, const Log& log) {
  w.BeginObject();
  w.Key("address"), Write(w, log.Address);
  w.Key("topics"), Write(w, log.Topics);
  w.Key("data"), Write(w, log.Data);
  w.Key("blockNumber"), Write(w, log.BlockNumber);
  w.Key("transactionHash"), Write(w, log.TxHash);
  w.Key("transactionIndex"), Write(w, log.TxIndex);
  w.Key("blockHash"), Write(w, log.BlockHash);
  w.Key("logIndex"), Write(w, log.Index);
  w.Key("removed"), Write(w, log.Removed);
  w.EndObject();
}

void ToJson(support::JsonWriter& w, const LogPtr& log) { WritePtr(w, log); }

support::Error FromJson(const support::JsonValue& v, Log& out) {
  Log dec;
  json_fields::ObjectReader r(v, "Log", "types.Log");
  r.Required("address", dec.Address);
  r.Required("topics", dec.Topics);
  r.Required("data", dec.Data);
  r.Optional("blockNumber", dec.BlockNumber);
  r.Required("transactionHash", dec.TxHash);
  r.Required("transactionIndex", dec.TxIndex);
  r.Optional("blockHash", dec.BlockHash);
  r.Required("logIndex", dec.Index);
  r.Optional("removed", dec.Removed);
  if (auto err = r.Finish()) return err;
  out = std::move(dec);
  return {};
}

support::Error FromJson(const support::JsonValue& v, LogPtr& out) { return ReadPtr(v, out); }

std::string Log::MarshalJSON() const { return Marshal(*this); }
support::Error Log::UnmarshalJSON(std::string_view json) { return Unmarshal(json, *this); }

void ToJson(support::JsonWriter& w, const Receipt& r) {
  w.BeginObject();
  w.Key("root"), Write(w, r.PostState);
  w.Key("cumulativeGasUsed"), Write(w, r.CumulativeGasUsed);
  w.Key("logsBloom"), Write(w, r.Bloom);
  w.Key("logs").BeginArray();
  for (const auto& log : r.Logs) ToJson(w, log);
  w.EndArray();
  w.Key("transactionHash"), Write(w, r.TxHash);
  w.Key("contractAddress"), Write(w, r.ContractAddress);
  w.Key("gasUsed"), Write(w, r.GasUsed);
  w.EndObject();
}

void ToJson(support::JsonWriter& w, const ReceiptPtr& r) { WritePtr(w, r); }

support::Error FromJson(const support::JsonValue& v, Receipt& out) {
  Receipt dec;
  json_fields::ObjectReader r(v, "Receipt", "types.Receipt");
  r.Required("root", dec.PostState);
  r.Required("cumulativeGasUsed", dec.CumulativeGasUsed);
  r.Required("logsBloom", dec.Bloom);
  if (const support::JsonValue* logs = r.Member("logs")) {
    if (!logs->is_array()) {
      r.Fail(support::JsonTypeError(*logs, "[]*types.Log"));
    } else {
      dec.Logs.resize(logs->size());
      // A null entry reads as a log without fields, so it is reported
      // missing its address rather than kept as an empty slot.
      for (size_t i = 0; i < logs->size(); ++i) r.Fail(FromJson((*logs)[i], dec.Logs[i]));
    }
  } else {
    r.Missing("logs");
  }
  r.Required("transactionHash", dec.TxHash);
  r.Optional("contractAddress", dec.ContractAddress);
  r.Required("gasUsed", dec.GasUsed);
  if (auto err = r.Finish()) return err;
  out = std::move(dec);
  return {};
}

support::Error FromJson(const support::JsonValue& v, ReceiptPtr& out) { return ReadPtr(v, out); }

std::string Receipt::MarshalJSON() const { return Marshal(*this); }
support::Error Receipt::UnmarshalJSON(std::string_view json) { return Unmarshal(json, *this); }

}  // namespace tarncore::core::types
