/*
 * Converts the hex value types to and from JSON strings by way of their text forms, with one
 * template doing the reading for the four types.
 */
#include "tarncore/common/hexutil/json.h"

namespace tarncore::common::hexutil {

namespace {
template <class T>
support::Error FromJsonText(const support::JsonValue& v, T& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return ErrNonString;
  // Decoding goes to a temporary that is moved over only on success, so a malformed text leaves
  // `out` as it was, whatever UnmarshalText does to its own target.
  T parsed;
  if (auto err = parsed.UnmarshalText(v.text())) return err;
  out = std::move(parsed);
  return {};
}
}  // namespace

support::Error FromJson(const support::JsonValue& v, Bytes& out) { return FromJsonText(v, out); }
support::Error FromJson(const support::JsonValue& v, Big& out) { return FromJsonText(v, out); }
support::Error FromJson(const support::JsonValue& v, Uint64& out) { return FromJsonText(v, out); }
support::Error FromJson(const support::JsonValue& v, Uint& out) { return FromJsonText(v, out); }

void ToJson(support::JsonWriter& w, const Bytes& v) { w.String(v.MarshalText()); }
void ToJson(support::JsonWriter& w, const Big& v) { w.String(v.MarshalText()); }
void ToJson(support::JsonWriter& w, const Uint64& v) { w.String(v.MarshalText()); }
void ToJson(support::JsonWriter& w, const Uint& v) { w.String(v.MarshalText()); }

}  // namespace tarncore::common::hexutil
