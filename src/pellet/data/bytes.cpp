/*
 * Converts Bytes to and from hexadecimal text, and reports malformed JSON and non-string values
 * through one shared wrapped error.
 */
#include "pellet/data/bytes.h"

#include "support/go_format.h"
#include "support/hex.h"
#include "support/json.h"

namespace pellet::data {

std::string Bytes::String() const { return support::HexEncode(bytes_, support::HexCase::kUpper); }

// Hex digits need no JSON escaping, so adding the quotes is enough.
std::string Bytes::MarshalJSON() const { return "\"" + String() + "\""; }

support::Result<Bytes> Bytes::UnmarshalJSON(std::string_view json) {
  auto doc = support::ParseJson(json);
  support::Error cause;
  if (!doc) {
    cause = doc.error();
  } else if (!doc->is_string()) {
    cause = support::Error::New("json: cannot unmarshal non-string into a hex string");
  }
  if (cause) return support::Fail(support::Error::Wrap("parse string: " + cause.Text(), cause));
  const std::string_view hex = doc->text();
  auto bytes = support::HexDecode(hex);
  // The message quotes the string's content, not the raw JSON text.
  if (!bytes) return support::Fail(support::Errorf("invalid hex string: %q", hex));
  return Bytes(std::move(*bytes));
}

}  // namespace pellet::data
