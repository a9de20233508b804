/*
 * Reads hashes and addresses from JSON strings through their UnmarshalText, naming the target type
 * when the JSON value has the wrong kind, and writes them as prefixed hex.
 */
#include "tarncore/common/json.h"

#include "support/json_codec.h"

namespace tarncore::common {

namespace {
template <class T>
support::Error FromJsonText(const support::JsonValue& v, T& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return support::JsonTypeError(v, T::kTypeName);
  // Needs no temporary, because these types keep their old bytes on error.
  return out.UnmarshalText(v.text());
}
}  // namespace

support::Error FromJson(const support::JsonValue& v, Hash& out) { return FromJsonText(v, out); }
support::Error FromJson(const support::JsonValue& v, Address& out) { return FromJsonText(v, out); }

void ToJson(support::JsonWriter& w, const Hash& h) { w.String(h.Hex()); }
void ToJson(support::JsonWriter& w, const Address& a) { w.String(a.Hex()); }

}  // namespace tarncore::common
