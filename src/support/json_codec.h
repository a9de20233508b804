// Typed JSON conversions.
//
// A type T is read from JSON by `support::Error FromJson(const JsonValue&, T&)`
// and written by `void ToJson(JsonWriter&, const T&)`. This header provides
// them for bool, integers, double, strings, BigInt (a JSON number), JsonValue,
// RawJson, std::optional (null when empty), std::vector (array) and
// std::map<std::string, T> (object, keys sorted). Other types provide the two
// functions in their own namespace, where argument-dependent lookup finds
// them; generic code calls them after `using support::FromJson;` (and ToJson).
//
// Reading follows the usual JSON decoding rules of this system: null leaves
// the target unchanged (an optional becomes empty), integers must be integral
// and in range, and a value of the wrong kind fails with
// "json: cannot unmarshal <kind> into value of type <type>".
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "support/json.h"
#include "support/json_writer.h"
#include "support/result.h"

namespace support {

// A complete JSON text passed through unchanged (a pre-encoded result, or a
// value kept for later decoding).
struct RawJson {
  std::string text;
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

// "json: cannot unmarshal <kind of v> into value of type <type>".
Error JsonTypeError(const JsonValue& v, std::string_view type);

Error FromJson(const JsonValue& v, bool& out);
Error FromJson(const JsonValue& v, std::string& out);
Error FromJson(const JsonValue& v, double& out);
Error FromJson(const JsonValue& v, JsonValue& out);
Error FromJson(const JsonValue& v, RawJson& out);
Error FromJson(const JsonValue& v, BigInt& out);

namespace json_detail {
Error DecodeSigned(const JsonValue& v, int64_t min, int64_t max, std::string_view type, int64_t& out);
Error DecodeUnsigned(const JsonValue& v, uint64_t max, std::string_view type, uint64_t& out);

template <class T>
constexpr std::string_view IntTypeName() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "int8" : "uint8";
    case 2: return s ? "int16" : "uint16";
    case 4: return s ? "int32" : "uint32";
    default: return s ? "int64" : "uint64";
  }
}
}  // namespace json_detail

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
Error FromJson(const JsonValue& v, T& out) {
  if constexpr (std::is_signed_v<T>) {
    int64_t x = 0;
    Error err = json_detail::DecodeSigned(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                          json_detail::IntTypeName<T>(), x);
    if (!err && !v.is_null()) out = static_cast<T>(x);
    return err;
  } else {
    uint64_t x = 0;
    Error err = json_detail::DecodeUnsigned(v, std::numeric_limits<T>::max(), json_detail::IntTypeName<T>(), x);
    if (!err && !v.is_null()) out = static_cast<T>(x);
    return err;
  }
}

template <class T>
Error FromJson(const JsonValue& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (Error err = FromJson(v, value)) return err;
  out = std::move(value);
  return {};
}

template <class T>
Error FromJson(const JsonValue& v, std::vector<T>& out) {
  if (v.is_null()) return {};
  if (!v.is_array()) return JsonTypeError(v, "array");
  std::vector<T> result(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (Error err = FromJson(v[i], result[i])) return err;
  }
  out = std::move(result);
  return {};
}

template <class T>
Error FromJson(const JsonValue& v, std::map<std::string, T>& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return JsonTypeError(v, "map");
  std::map<std::string, T> result;
  for (size_t i = 0; i < v.size(); ++i) {
    if (Error err = FromJson(v[i], result[v.keys()[i]])) return err;
  }
  out = std::move(result);
  return {};
}

inline void ToJson(JsonWriter& w, bool b) { w.Bool(b); }
inline void ToJson(JsonWriter& w, double d) { w.Double(d); }
inline void ToJson(JsonWriter& w, std::string_view s) { w.String(s); }
inline void ToJson(JsonWriter& w, const std::string& s) { w.String(s); }
inline void ToJson(JsonWriter& w, const char* s) { w.String(s); }
inline void ToJson(JsonWriter& w, const JsonValue& v) { w.Raw(v.Serialize()); }
inline void ToJson(JsonWriter& w, const RawJson& v) { w.Raw(v.text); }
inline void ToJson(JsonWriter& w, const BigInt& v) { w.Number(v.Text(10)); }

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
void ToJson(JsonWriter& w, T v) {
  if constexpr (std::is_signed_v<T>) {
    w.Int(v);
  } else {
    w.Uint(v);
  }
}

template <class T>
void ToJson(JsonWriter& w, const std::optional<T>& v) {
  if (v) {
    ToJson(w, *v);
  } else {
    w.Null();
  }
}

template <class T>
void ToJson(JsonWriter& w, const std::vector<T>& v) {
  w.BeginArray();
  for (const auto& item : v) ToJson(w, item);
  w.EndArray();
}

template <class T>
void ToJson(JsonWriter& w, const std::map<std::string, T>& m) {
  w.BeginObject();
  for (const auto& [key, value] : m) {
    w.Key(key);
    ToJson(w, value);
  }
  w.EndObject();
}

// JSON text of a value.
template <class T>
std::string EncodeJson(const T& value) {
  std::string out;
  JsonWriter w(out);
  ToJson(w, value);
  return out;
}

// Parses text and reads a T from it.
template <class T>
Result<T> DecodeJson(std::string_view text) {
  auto doc = ParseJson(text);
  if (!doc) return Fail(doc.error());
  T value{};
  if (Error err = FromJson(*doc, value)) return Fail(err);
  return value;
}

}  // namespace support
