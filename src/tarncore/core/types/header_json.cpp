// The JSON forms of headers, block nonces and blooms.

#include "support/json.h"
#include "support/json_writer.h"
#include "tarncore/core/types/bloom.h"
#include "tarncore/core/types/header.h"
#include "tarncore/core/types/json_fields.h"

namespace tarncore::core::types {

using json_fields::Write;

void ToJson(support::JsonWriter& w, const BlockNonce& n) { Write(w, n); }
support::Error FromJson(const support::JsonValue& v, BlockNonce& out) { return json_fields::Decode(v, out); }

void ToJson(support::JsonWriter& w, const Bloom& b) { Write(w, b); }
support::Error FromJson(const support::JsonValue& v, Bloom& out) { return json_fields::Decode(v, out); }

void ToJson(support::JsonWriter& w, const Header& h) {
  w.BeginObject();
  w.Key("parentHash"), Write(w, h.ParentHash);
  w.Key("sha3Uncles"), Write(w, h.UncleHash);
  w.Key("miner"), Write(w, h.Coinbase);
  w.Key("stateRoot"), Write(w, h.Root);
  w.Key("transactionsRoot"), Write(w, h.TxHash);
  w.Key("receiptsRoot"), Write(w, h.ReceiptHash);
  w.Key("logsBloom"), Write(w, h.Bloom);
  w.Key("difficulty"), Write(w, h.Difficulty);
  w.Key("number"), Write(w, h.Number);
  w.Key("gasLimit"), Write(w, h.GasLimit);
  w.Key("gasUsed"), Write(w, h.GasUsed);
  w.Key("timestamp"), Write(w, h.Time);
  w.Key("extraData"), Write(w, h.Extra);
  w.Key("mixHash"), Write(w, h.MixDigest);
  w.Key("nonce"), Write(w, h.Nonce);
  w.Key("hash"), Write(w, h.Hash());
  w.EndObject();
}

support::Error FromJson(const support::JsonValue& v, Header& out) {
  Header dec;
  json_fields::ObjectReader r(v, "Header", "types.Header");
  r.Required("parentHash", dec.ParentHash);
  r.Required("sha3Uncles", dec.UncleHash);
  r.Required("miner", dec.Coinbase);
  r.Required("stateRoot", dec.Root);
  r.Required("transactionsRoot", dec.TxHash);
  r.Required("receiptsRoot", dec.ReceiptHash);
  r.Required("logsBloom", dec.Bloom);
  r.Required("difficulty", dec.Difficulty);
  r.Required("number", dec.Number);
  r.Required("gasLimit", dec.GasLimit);
  r.Required("gasUsed", dec.GasUsed);
  r.Required("timestamp", dec.Time);
  r.Required("extraData", dec.Extra);
  r.Required("mixHash", dec.MixDigest);
  r.Required("nonce", dec.Nonce);
  if (auto err = r.Finish()) return err;
  out = std::move(dec);
  return {};
}

std::string Header::MarshalJSON() const {
  std::string out;
  support::JsonWriter w(out);
  ToJson(w, *this);
  return out;
}

support::Error Header::UnmarshalJSON(std::string_view json) {
  auto doc = support::ParseJson(json);
  if (!doc) return doc.error();
  return FromJson(*doc, *this);
}

}  // namespace tarncore::core::types
