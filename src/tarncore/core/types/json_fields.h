// Shared pieces of the JSON forms of transactions, headers, logs and
// receipts (internal to this library).
//
// Every record uses the hex forms: hashes, addresses, blooms and nonces as
// fixed-size data, big integers and counters as quantities, byte strings as
// data. Reading follows one rule for all of them: a member that is absent or
// null counts as missing; present members are decoded in the record's field
// order and the first failure wins; only then is the first missing required
// field reported, as "missing required field '<name>' for <record>". Member
// names match ignoring ASCII case, the last of duplicates winning.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "support/json.h"
#include "support/json_writer.h"
#include "tarncore/common/types.h"
#include "tarncore/core/types/access_list.h"
#include "tarncore/core/types/set_code.h"

namespace tarncore::core::types {
class Bloom;
class BlockNonce;
struct Log;
}  // namespace tarncore::core::types

namespace tarncore::core::types::json_fields {

// Decoders of single values. Fixed-size values need a JSON string
// ("json: cannot unmarshal <kind> into value of type <type>" otherwise);
// hex quantities and data fail with "cannot unmarshal non-string as hex data"
// for anything but a string. On error the target is unchanged.
support::Error Decode(const support::JsonValue& v, common::Hash& out);
support::Error Decode(const support::JsonValue& v, common::Address& out);
support::Error Decode(const support::JsonValue& v, Bloom& out);
support::Error Decode(const support::JsonValue& v, BlockNonce& out);
support::Error Decode(const support::JsonValue& v, support::BigInt& out);    // quantity, at most 256 bits
support::Error Decode(const support::JsonValue& v, uint64_t& out);           // quantity, 64 bits
support::Error Decode(const support::JsonValue& v, uint32_t& out);           // quantity, 32 bits
support::Error Decode(const support::JsonValue& v, uint8_t& out);            // quantity, 8 bits
support::Error Decode(const support::JsonValue& v, std::vector<uint8_t>& out);  // data
support::Error Decode(const support::JsonValue& v, bool& out);
support::Error Decode(const support::JsonValue& v, std::vector<common::Hash>& out);
support::Error Decode(const support::JsonValue& v, std::vector<std::shared_ptr<Log>>& out);  // null entries read as empty logs
// [{"address": ..., "storageKeys": [...]}, ...]; both members required.
support::Error Decode(const support::JsonValue& v, AccessList& out);
// [{"chainId", "address", "nonce", "yParity", "r", "s"}, ...]; every member required.
support::Error Decode(const support::JsonValue& v, AuthorizationList& out);

// Writers of single values, the inverse of the decoders.
void Write(support::JsonWriter& w, const common::Hash& v);
void Write(support::JsonWriter& w, const common::Address& v);
void Write(support::JsonWriter& w, const Bloom& v);
void Write(support::JsonWriter& w, const BlockNonce& v);
void Write(support::JsonWriter& w, const support::BigInt& v);
void Write(support::JsonWriter& w, uint64_t v);
void Write(support::JsonWriter& w, uint32_t v);
void Write(support::JsonWriter& w, uint8_t v);
void Write(support::JsonWriter& w, const std::vector<uint8_t>& v);
void Write(support::JsonWriter& w, bool v);
void Write(support::JsonWriter& w, const std::vector<common::Hash>& v);
void Write(support::JsonWriter& w, const std::vector<std::shared_ptr<Log>>& v);  // null entries as null
void Write(support::JsonWriter& w, const AccessList& v);
void Write(support::JsonWriter& w, const AuthorizationList& v);
void Write(support::JsonWriter& w, const SetCodeAuthorization& v);

// An optional value: null when there is none; a value read makes one.
template <class T>
void Write(support::JsonWriter& w, const std::optional<T>& v) {
  if (v) {
    Write(w, *v);
  } else {
    w.Null();
  }
}
template <class T>
support::Error Decode(const support::JsonValue& v, std::optional<T>& out) {
  T value;
  if (auto err = Decode(v, value)) return err;
  out = std::move(value);
  return {};
}

// A record lists its members once, as a generic function over a field
// visitor, used for both directions:
//   constexpr auto kHeaderFields = [](auto& h, auto& f) {
//     f.Required("parentHash", h.ParentHash);
//     f.Optional("blockHash", h.BlockHash);
//     f.Computed("hash", [&] { return h.Hash(); });
//   };
// Written (FieldWriter), every member appears in the listed order; read
// (ObjectReader), Required members must be present, Optional ones may be
// absent, and Computed ones are skipped, unless given a target to keep a
// present value in.

// Writes the members of a record into the object being written.
class FieldWriter {
 public:
  explicit FieldWriter(support::JsonWriter& w) : w_(w) {}

  template <class T>
  void Required(std::string_view name, const T& value) {
    w_.Key(name);
    Write(w_, value);
  }
  template <class T>
  void Optional(std::string_view name, const T& value) {
    Required(name, value);
  }
  // A member written only when set (a header's later fields).
  template <class T>
  void IfSet(std::string_view name, const std::optional<T>& value) {
    if (value) Required(name, *value);
  }
  template <class Fn, class... Kept>
  void Computed(std::string_view name, Fn&& value, const Kept&...) {
    Required(name, value());
  }

 private:
  support::JsonWriter& w_;
};

// Walks the members of one JSON object for a record named `record`
// ("txdata", "Header", ...) as the record's field list names them; see
// ReadObject. Targets are written as members decode, so decode into a
// scratch record and keep it only when Finish succeeds.
class ObjectReader {
 public:
  // A JSON null reads as an object without members; any other non-object
  // fails with a type error naming `type_name`.
  ObjectReader(const support::JsonValue& v, std::string_view record, std::string_view type_name);

  // Decodes the member when present; reports it missing otherwise.
  template <class T>
  void Required(std::string_view name, T& target) {
    if (!Read(name, target) && !missing_) missing_ = name;
  }
  // Decodes the member when present. Returns whether it was.
  template <class T>
  bool Optional(std::string_view name, T& target) {
    return Read(name, target);
  }
  template <class T>
  bool IfSet(std::string_view name, T& target) {
    return Read(name, target);
  }
  // Written only; read into `kept` when given and present.
  template <class Fn>
  void Computed(std::string_view, Fn&&) {}
  template <class Fn, class T>
  void Computed(std::string_view name, Fn&&, T& kept) {
    Read(name, kept);
  }
  // The member's value when present and not null, else nullptr.
  const support::JsonValue* Member(std::string_view name) const;

  // Lets a caller decode a member itself: report its failure (a nil error
  // is ignored), or report it missing.
  void Fail(support::Error err) {
    if (!err_) err_ = std::move(err);
  }
  void Missing(std::string_view name) {
    if (!missing_) missing_ = name;
  }
  // The first decoding error, else the first missing required field.
  support::Error Finish() const;

 private:
  template <class T>
  bool Read(std::string_view name, T& target) {
    const support::JsonValue* m = Member(name);
    if (m == nullptr) return false;
    if (!err_) err_ = Decode(*m, target);
    return true;
  }

  const support::JsonValue* obj_ = nullptr;  // null when the value was JSON null
  std::string_view record_;
  support::Error err_;
  std::optional<std::string_view> missing_;
};

// Whether a field visitor reads (a record writing some members only for
// some values reads them whenever present).
template <class F>
inline constexpr bool kReading = std::is_same_v<std::remove_cvref_t<F>, ObjectReader>;

// Writes record as a JSON object of the members `fields` lists.
template <class R, class Fields>
void WriteObject(support::JsonWriter& w, const R& record, const Fields& fields) {
  w.BeginObject();
  FieldWriter f(w);
  fields(record, f);
  w.EndObject();
}

// Reads a record of the members `fields` lists into out, which changes only
// when the whole record decodes. `record` names it in missing-field errors,
// `type_name` in type errors.
template <class R, class Fields>
support::Error ReadObject(const support::JsonValue& v, std::string_view record, std::string_view type_name, R& out,
                          const Fields& fields) {
  R dec;
  ObjectReader r(v, record, type_name);
  fields(dec, r);
  if (auto err = r.Finish()) return err;
  out = std::move(dec);
  return {};
}

}  // namespace tarncore::core::types::json_fields
