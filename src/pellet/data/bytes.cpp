#include "pellet/data/bytes.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "support/go_format.h"
#include "support/hex.h"

namespace pellet::data {

std::string Bytes::String() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(bytes_.size() * 2, '\0');
  for (size_t i = 0; i < bytes_.size(); ++i) {
    out[2 * i] = kDigits[bytes_[i] >> 4];
    out[2 * i + 1] = kDigits[bytes_[i] & 15];
  }
  return out;
}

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
