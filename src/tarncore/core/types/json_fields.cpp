/*
 * Converts the field types of headers and other records between C++ values and JSON, with a Decode
 * and a Write overload for each type. Fixed-size values and numbers travel as hex strings, and
 * lists as arrays. Records are described once by a field list, which ReadObject and WriteObject
 * apply in either direction. ObjectReader holds the state of reading one object: the object
 * itself, a type error and the name of a missing field, which Finish turns into the result.
 */
#include "tarncore/core/types/json_fields.h"

#include "support/go_format.h"
#include "support/json_codec.h"
#include "tarncore/common/hexutil/hexutil.h"
#include "tarncore/core/types/bloom.h"
#include "tarncore/core/types/header.h"

namespace tarncore::core::types::json_fields {
namespace {

namespace hexutil = common::hexutil;

// The characters between the quotes of a JSON string, as sent: hex values
// are read without unescaping, so an escaped digit is not a digit.
support::Result<std::string_view> HexText(const support::JsonValue& v) {
  if (!v.is_string()) return support::Fail(hexutil::ErrNonString);
  // A string taken from JSON source has at least its two quotes, so empty raw text means there is
  // no source form to read and the stored text is used instead.
  if (v.raw().empty()) return std::string_view(v.text());
  return hexutil::JsonStringContents(v.raw());
}

template <class T>
support::Error DecodeFixed(const support::JsonValue& v, T& out) {
  // Checked before HexText so that the error names the target type instead of being the general
  // ErrNonString.
  if (!v.is_string()) return support::JsonTypeError(v, T::kTypeName);
  auto text = HexText(v);
  if (!text) return text.error();
  return out.UnmarshalText(*text);
}

template <class Hex, class T>
support::Error DecodeHex(const support::JsonValue& v, T& out) {
  // Unlike DecodeFixed, a value that isn't a string gives ErrNonString here, from HexText.
  auto text = HexText(v);
  if (!text) return text.error();
  Hex h;
  // The hex is parsed into a temporary and moved to out only on success, so a failed read leaves
  // out as it was.
  if (auto err = h.UnmarshalText(*text)) return err;
  out = std::move(h.value);
  return {};
}

}  // namespace

support::Error Decode(const support::JsonValue& v, common::Hash& out) { return DecodeFixed(v, out); }
support::Error Decode(const support::JsonValue& v, common::Address& out) { return DecodeFixed(v, out); }
support::Error Decode(const support::JsonValue& v, Bloom& out) { return DecodeFixed(v, out); }
support::Error Decode(const support::JsonValue& v, BlockNonce& out) { return DecodeFixed(v, out); }
support::Error Decode(const support::JsonValue& v, support::BigInt& out) { return DecodeHex<hexutil::Big>(v, out); }
support::Error Decode(const support::JsonValue& v, uint64_t& out) { return DecodeHex<hexutil::Uint64>(v, out); }
support::Error Decode(const support::JsonValue& v, uint32_t& out) { return DecodeHex<hexutil::Uint>(v, out); }
support::Error Decode(const support::JsonValue& v, uint8_t& out) {
  // Reading through the 64-bit overload lets an oversized value be reported by its number: 0xff is
  // accepted as 255, while 0x100 reaches the range check as 256 and fails instead of being cut to
  // 0.
  uint64_t n = 0;
  if (auto err = Decode(v, n)) return err;
  if (n > 0xff) return support::Errorf("json: cannot unmarshal hex number %#x into Go value of type uint8", n);
  out = static_cast<uint8_t>(n);
  return {};
}
support::Error Decode(const support::JsonValue& v, std::vector<uint8_t>& out) {
  return DecodeHex<hexutil::Bytes>(v, out);
}
support::Error Decode(const support::JsonValue& v, bool& out) { return support::FromJson(v, out); }

support::Error Decode(const support::JsonValue& v, std::vector<common::Hash>& out) {
  if (!v.is_array()) return support::JsonTypeError(v, "[]common.Hash");
  // Filled aside and moved at the end, so a bad element at any index leaves out unchanged. An
  // empty array gives an empty list.
  std::vector<common::Hash> hashes(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (auto err = Decode(v[i], hashes[i])) return err;
  }
  out = std::move(hashes);
  return {};
}

void Write(support::JsonWriter& w, const common::Hash& v) { w.String(v.Hex()); }
void Write(support::JsonWriter& w, const common::Address& v) { w.String(v.Hex()); }
void Write(support::JsonWriter& w, const Bloom& v) { w.String(v.MarshalText()); }
void Write(support::JsonWriter& w, const BlockNonce& v) { w.String(v.MarshalText()); }
void Write(support::JsonWriter& w, const support::BigInt& v) { w.String(hexutil::EncodeBig(v)); }
void Write(support::JsonWriter& w, uint64_t v) { w.String(hexutil::EncodeUint64(v)); }
// The narrower integers widen to 64 bits without loss and share one encoder, so the form doesn't
// depend on the field's width: 27 is "0x1b" either way.
void Write(support::JsonWriter& w, uint32_t v) { w.String(hexutil::EncodeUint64(v)); }
void Write(support::JsonWriter& w, uint8_t v) { w.String(hexutil::EncodeUint64(v)); }
void Write(support::JsonWriter& w, const std::vector<uint8_t>& v) { w.String(hexutil::Encode(v)); }
void Write(support::JsonWriter& w, bool v) { w.Bool(v); }

void Write(support::JsonWriter& w, const std::vector<common::Hash>& v) {
  w.BeginArray();
  // Each element goes to the single-hash overload; an empty list is written as an empty array, not
  // as null.
  for (const auto& h : v) Write(w, h);
  w.EndArray();
}

namespace {

// Shared by reading and writing, like the header's field list, so the two directions can't drift
// apart in names or order.
constexpr auto kAccessTupleFields = [](auto& t, auto& f) {
  f.Required("address", t.Address);
  f.Required("storageKeys", t.StorageKeys);
};

constexpr auto kAuthorizationFields = [](auto& a, auto& f) {
  f.Required("chainId", a.ChainID);
  f.Required("address", a.Address);
  f.Required("nonce", a.Nonce);
  // The JSON name differs from the member's: V is read from and written to "yParity".
  f.Required("yParity", a.V);
  f.Required("r", a.R);
  f.Required("s", a.S);
};

// A JSON array of records, each an object of the members `fields` lists.
template <class List, class Fields>
support::Error DecodeRecords(const support::JsonValue& v, std::string_view list_type, std::string_view record,
                             std::string_view record_type, const Fields& fields, List& out) {
  // The array check comes before v.size() sets the length of the list, and list_type is the name
  // used in that error.
  if (!v.is_array()) return support::JsonTypeError(v, list_type);
  List list(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    // The first bad record ends the read with its own error, and the records already read are
    // dropped with the local list.
    if (auto err = ReadObject(v[i], record, record_type, list[i], fields)) return err;
  }
  out = std::move(list);
  return {};
}
template <class List, class Fields>
void WriteRecords(support::JsonWriter& w, const List& list, const Fields& fields) {
  w.BeginArray();
  for (const auto& r : list) WriteObject(w, r, fields);
  w.EndArray();
}

}  // namespace

support::Error Decode(const support::JsonValue& v, AccessList& out) {
  return DecodeRecords(v, "types.AccessList", "AccessTuple", "types.AccessTuple", kAccessTupleFields, out);
}

void Write(support::JsonWriter& w, const AccessList& v) { WriteRecords(w, v, kAccessTupleFields); }

support::Error Decode(const support::JsonValue& v, AuthorizationList& out) {
  return DecodeRecords(v, "types.AuthorizationList", "SetCodeAuthorization", "types.SetCodeAuthorization",
                       kAuthorizationFields, out);
}

void Write(support::JsonWriter& w, const AuthorizationList& v) { WriteRecords(w, v, kAuthorizationFields); }

// Writes one authorization as a bare object, with the same members it has inside a list.
void Write(support::JsonWriter& w, const SetCodeAuthorization& v) { WriteObject(w, v, kAuthorizationFields); }

ObjectReader::ObjectReader(const support::JsonValue& v, std::string_view record, std::string_view type_name)
    : record_(record) {
  // Three outcomes: an object is kept by pointer, so v must outlive the reader; null sets neither
  // obj_ nor err_ and so reads as an object without members; anything else records a type error
  // for Finish to return.
  if (v.is_object()) {
    obj_ = &v;
  } else if (!v.is_null()) {
    err_ = support::JsonTypeError(v, type_name);
  }
}

const support::JsonValue* ObjectReader::Member(std::string_view name) const {
  // Covers both null and a wrong type, so lookups stay valid after a failed construction and
  // simply find nothing.
  if (obj_ == nullptr) return nullptr;
  const support::JsonValue* m = obj_->Find(name, /*fold_case=*/true);
  // A member that is present but null counts as absent, the same as one that isn't there.
  return m == nullptr || m->is_null() ? nullptr : m;
}

support::Error ObjectReader::Finish() const {
  // The type error comes first: when the value wasn't an object, naming a missing field would hide
  // the real cause.
  if (err_) return err_;
  if (missing_) return support::Errorf("missing required field '%s' for %s", *missing_, record_);
  return {};
}

}  // namespace tarncore::core::types::json_fields

namespace tarncore::core::types {

support::Error FromJson(const support::JsonValue& v, AccessList& out) { return json_fields::Decode(v, out); }

void ToJson(support::JsonWriter& w, const AccessList& list) { json_fields::Write(w, list); }

}  // namespace tarncore::core::types
