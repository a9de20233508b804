// Bytes: a byte string whose JSON and text forms are upper-case hexadecimal
// without a prefix ("00FF"), as results carry their data.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/go_format.h"
#include "support/result.h"

namespace pellet::data {

class Bytes {
 public:
  Bytes() = default;
  Bytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}  // NOLINT: a value conversion
  Bytes(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}  // NOLINT

  // The JSON string of the upper-case digits, two per byte: "" for no bytes.
  std::string MarshalJSON() const;
  // Reads a JSON string of hexadecimal digits (either case). A value that is
  // not a JSON string fails with "parse string: " and the JSON error; an odd
  // length or a non-hex digit fails with an "invalid hex" error.
  static support::Result<Bytes> UnmarshalJSON(std::string_view json);

  // The upper-case digits without quotes.
  std::string String() const;

  // No begin/end on purpose: a range would format as a byte list, not as
  // the text form.
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<const uint8_t> span() const { return bytes_; }

  friend bool operator==(const Bytes&, const Bytes&) = default;

 private:
  std::vector<uint8_t> bytes_;
};

// Formats through the text form, so %X shows the hexadecimal of the digits.
inline support::FmtArg FmtArgOf(const Bytes& b) { return support::FmtArg::String(b.String(), "data.Bytes"); }

}  // namespace pellet::data
