#include "pellet/data/bytes.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "support/go_format.h"
#include "support/hex.h"

namespace pellet::data {

std::string Bytes::String() const { return support::HexEncode(bytes_, support::HexCase::kUpper); }

std::string Bytes::MarshalJSON() const { return "\"" + String() + "\""; }

support::Result<Bytes> Bytes::UnmarshalJSON(std::string_view json) {
  rapidjson::Document doc;
  doc.Parse(json.data(), json.size());
  support::Error cause;
  if (doc.HasParseError()) {
    cause = support::Errorf("%s at offset %d", rapidjson::GetParseError_En(doc.GetParseError()),
                            doc.GetErrorOffset());
  } else if (!doc.IsString()) {
    cause = support::Error::New("json: cannot unmarshal non-string into a hex string");
  }
  if (cause) return support::Fail(support::Error::Wrap("parse string: " + cause.Text(), cause));
  const std::string_view hex(doc.GetString(), doc.GetStringLength());
  auto bytes = support::HexDecode(hex);
  if (!bytes) return support::Fail(support::Errorf("invalid hex string: %q", hex));
  return Bytes(std::move(*bytes));
}

}  // namespace pellet::data
