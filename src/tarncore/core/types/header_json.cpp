// The JSON forms of headers, block nonces and blooms.

#include "support/json.h"
#include "support/json_writer.h"
#include "tarncore/core/types/bloom.h"
#include "tarncore/core/types/header.h"
#include "tarncore/core/types/json_fields.h"

namespace tarncore::core::types {

using json_fields::Write;

// Both directions go through the json_fields overloads for the type, so a nonce or bloom on its
// own has the same text form as inside a header.
void ToJson(support::JsonWriter& w, const BlockNonce& n) { Write(w, n); }
support::Error FromJson(const support::JsonValue& v, BlockNonce& out) { return json_fields::Decode(v, out); }

void ToJson(support::JsonWriter& w, const Bloom& b) { Write(w, b); }
support::Error FromJson(const support::JsonValue& v, Bloom& out) { return json_fields::Decode(v, out); }

namespace {

// The members of a header, in the order they are written.
constexpr auto kHeaderFields = [](auto& h, auto& f) {
  // One list serves both WriteObject and ReadObject, with h and f generic so that h can be a const
  // header to write or a mutable one to fill. A name changed here changes both directions
  // together.
  f.Required("parentHash", h.ParentHash);
  f.Required("sha3Uncles", h.UncleHash);
  f.Required("miner", h.Coinbase);
  f.Required("stateRoot", h.Root);
  f.Required("transactionsRoot", h.TxHash);
  f.Required("receiptsRoot", h.ReceiptHash);
  f.Required("logsBloom", h.Bloom);
  f.Required("difficulty", h.Difficulty);
  f.Required("number", h.Number);
  f.Required("gasLimit", h.GasLimit);
  f.Required("gasUsed", h.GasUsed);
  f.Required("timestamp", h.Time);
  f.Required("extraData", h.Extra);
  f.Required("mixHash", h.MixDigest);
  f.Required("nonce", h.Nonce);
  // These fields are optionals, and an empty one is left out of the object.
  f.IfSet("baseFeePerGas", h.BaseFee);
  f.IfSet("withdrawalsRoot", h.WithdrawalsHash);
  f.IfSet("blobGasUsed", h.BlobGasUsed);
  f.IfSet("excessBlobGas", h.ExcessBlobGas);
  f.IfSet("parentBeaconBlockRoot", h.ParentBeaconRoot);
  f.IfSet("requestsHash", h.RequestsHash);
  // The hash has no member to read into, so it is handed over as a function computing it from the
  // other fields, later ones included when set.
  f.Computed("hash", [&] { return h.Hash(); });
};

}  // namespace

void ToJson(support::JsonWriter& w, const Header& h) { json_fields::WriteObject(w, h, kHeaderFields); }

support::Error FromJson(const support::JsonValue& v, Header& out) {
  return json_fields::ReadObject(v, "Header", "types.Header", out, kHeaderFields);
}

// The writer appends to out, which is returned once ToJson has written the whole object.
std::string Header::MarshalJSON() const {
  std::string out;
  support::JsonWriter w(out);
  ToJson(w, *this);
  return out;
}

support::Error Header::UnmarshalJSON(std::string_view json) {
  // Text that doesn't parse returns here, before any field of this header is touched.
  auto doc = support::ParseJson(json);
  if (!doc) return doc.error();
  return FromJson(*doc, *this);
}

}  // namespace tarncore::core::types
