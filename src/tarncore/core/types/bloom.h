// Bloom: the 2048-bit filter of a receipt's or a block's logs. Each address
// and topic sets three bits chosen by its Keccak-256 hash; a lookup can
// answer "maybe present" wrongly but never "absent" wrongly.
//
// The 256 bytes read as a big-endian number: bit n lives in byte
// 255 − n / 8 under mask 1 << (n mod 8).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "tarncore/common/types.h"
#include "tarncore/core/types/log.h"

namespace support {
class JsonValue;
class JsonWriter;
}  // namespace support

namespace tarncore::core::types {

inline constexpr size_t BloomByteLength = 256;
inline constexpr size_t BloomBitLength = 8 * BloomByteLength;

class Bloom : public common::detail::FixedBytes<BloomByteLength, Bloom> {
 public:
  using FixedBytes::FixedBytes;
  static constexpr std::string_view kTypeName = "types.Bloom";

  // Copies b right-aligned, leaving the bytes before it as they are; more
  // than 256 bytes is a programming error and ends the process.
  void SetBytes(std::span<const uint8_t> b);
  // ORs in the bits of the value's minimal big-endian bytes.
  void Add(const support::BigInt& v);
  // Every bit the value's minimal bytes set is set here.
  bool Test(const support::BigInt& v) const;
  // Test of the bytes read as a number (leading zero bytes dropped).
  bool TestBytes(std::span<const uint8_t> b) const;
  // ORs in another bloom.
  void Or(const Bloom& o);
  // Every bit of `bits` is set here.
  bool Contains(const Bloom& bits) const;

  // "0x" and 512 hex digits.
  std::string MarshalText() const;
  // Exactly 256 bytes of hex; on error the bloom is unchanged.
  support::Error UnmarshalText(std::string_view text);
  friend bool operator==(const Bloom&, const Bloom&) = default;
};

// The three bits of Keccak-256(b).
Bloom Bloom9(std::span<const uint8_t> b);
// The bytes right-aligned in a bloom.
Bloom BytesToBloom(std::span<const uint8_t> b);
// Every log's address and topics (their full bytes); the data is left out.
Bloom LogsBloom(const std::vector<LogPtr>& logs);
// The bits of Bloom9(b) are all set in the bloom; b is hashed as given, as
// addresses and topics are when logs are added.
bool BloomLookup(const Bloom& bloom, std::span<const uint8_t> b);

// The text form as a JSON string; anything but a string is a type error.
void ToJson(support::JsonWriter& w, const Bloom& b);
support::Error FromJson(const support::JsonValue& v, Bloom& out);

inline support::FmtArg FmtArgOf(const Bloom& b) { return support::FmtArg::Bytes(b.array(), "types.Bloom"); }

}  // namespace tarncore::core::types
