/*
 * Reads basic types out of a JsonValue. The scalar overloads follow one path: null returns success
 * with the target untouched, a wrong kind gives JsonTypeError, and after that the value is taken
 * or its text converted. The integer helpers work in 64 bits and get the bounds of the real target
 * type from the templates that call them.
 */
#include "support/json_codec.h"

#include <charconv>

#include "support/go_format.h"

namespace support {

Error JsonTypeError(const JsonValue& v, std::string_view type) {
  return Error::New(GoFormat("json: cannot unmarshal %s into value of type %s", JsonKindName(v.kind()), type));
}

static Error NumberRangeError(const JsonValue& v, std::string_view type) {
  return Error::New(GoFormat("json: cannot unmarshal number %s into value of type %s", v.text(), type));
}

Error FromJson(const JsonValue& v, bool& out) {
  if (v.is_null()) return {};
  if (v.kind() != JsonKind::kBool) return JsonTypeError(v, "bool");
  out = v.bool_value();
  return {};
}

Error FromJson(const JsonValue& v, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return JsonTypeError(v, "string");
  out = v.text();
  return {};
}

Error FromJson(const JsonValue& v, double& out) {
  if (v.is_null()) return {};
  if (!v.is_number()) return JsonTypeError(v, "float64");
  const std::string& t = v.text();
  // The whole text must be consumed, and a number too large for a double, such as 1e400, is
  // reported as an error.
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  if (ec != std::errc() || end != t.data() + t.size()) return NumberRangeError(v, "float64");
  return {};
}

// Null is stored as a null value here, unlike in the scalar overloads.
Error FromJson(const JsonValue& v, JsonValue& out) {
  // The target may outlive the text v was parsed from.
  out = v.Detached();
  return {};
}

Error FromJson(const JsonValue& v, RawJson& out) {
  // A parsed value has at least one source character, so an empty raw() means a built or detached
  // one, which has to be written out afresh.
  out.text = v.raw().empty() ? v.Serialize() : std::string(v.raw());
  return {};
}

Error FromJson(const JsonValue& v, BigInt& out) {
  if (v.is_null()) return {};
  if (!v.is_number()) return JsonTypeError(v, "*big.Int");
  auto n = BigInt::FromString(v.text(), 10);
  if (!n) return Error::New(GoFormat("math/big: cannot unmarshal %q into a *big.Int", v.text()));
  out = std::move(*n);
  return {};
}

namespace json_detail {

Error DecodeSigned(const JsonValue& v, int64_t min, int64_t max, std::string_view type, int64_t& out) {
  if (v.is_null()) return {};
  if (!v.is_number()) return JsonTypeError(v, type);
  const std::string& t = v.text();
  int64_t x = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), x);
  // Parsing stops at the first character that is not part of an integer, so 1.5 and 1e2 leave end
  // short of the text and fail. For int8, 300 parses but exceeds the max of 127.
  if (ec != std::errc() || end != t.data() + t.size() || x < min || x > max) return NumberRangeError(v, type);
  out = x;
  return {};
}

Error DecodeUnsigned(const JsonValue& v, uint64_t max, std::string_view type, uint64_t& out) {
  if (v.is_null()) return {};
  if (!v.is_number()) return JsonTypeError(v, type);
  const std::string& t = v.text();
  uint64_t x = 0;
  // An unsigned from_chars takes no minus sign, so -1 fails here.
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), x);
  if (ec != std::errc() || end != t.data() + t.size() || x > max) return NumberRangeError(v, type);
  out = x;
  return {};
}

}  // namespace json_detail

}  // namespace support
