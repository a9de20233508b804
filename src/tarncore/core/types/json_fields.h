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
#include <optional>
#include <string_view>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "support/json.h"
#include "support/json_writer.h"
#include "tarncore/common/types.h"

namespace tarncore::core::types {
class Bloom;
class BlockNonce;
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
support::Error Decode(const support::JsonValue& v, std::vector<uint8_t>& out);  // data
support::Error Decode(const support::JsonValue& v, bool& out);
support::Error Decode(const support::JsonValue& v, std::vector<common::Hash>& out);

// Writers of single values, the inverse of the decoders.
void Write(support::JsonWriter& w, const common::Hash& v);
void Write(support::JsonWriter& w, const common::Address& v);
void Write(support::JsonWriter& w, const Bloom& v);
void Write(support::JsonWriter& w, const BlockNonce& v);
void Write(support::JsonWriter& w, const support::BigInt& v);
void Write(support::JsonWriter& w, uint64_t v);
void Write(support::JsonWriter& w, uint32_t v);
void Write(support::JsonWriter& w, const std::vector<uint8_t>& v);
void Write(support::JsonWriter& w, bool v);
void Write(support::JsonWriter& w, const std::vector<common::Hash>& v);

// Walks the members of one JSON object for a record named `record`
// ("txdata", "Header", ...). Use:
//   ObjectReader r(v, "Header", "types.Header");
//   r.Required("parentHash", h.ParentHash);
//   ...
//   if (auto err = r.Finish()) return err;
// Targets are written as members decode, so decode into a scratch record
// and keep it only when Finish succeeds.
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

}  // namespace tarncore::core::types::json_fields
