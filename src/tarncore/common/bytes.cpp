/*
 * Wraps the strict hex decoder so that its failures become an empty vector, which callers cannot
 * tell from empty input.
 */
#include "tarncore/common/bytes.h"

#include "support/hex.h"

namespace tarncore::common {

std::string Bytes2Hex(std::span<const uint8_t> b) { return support::HexEncode(b); }

std::vector<uint8_t> Hex2Bytes(std::string_view s) {
  auto r = support::HexDecode(s);
  return r ? std::move(*r) : std::vector<uint8_t>{};
}

std::string ToHex(std::span<const uint8_t> b) {
  if (b.empty()) return "0x0";
  return "0x" + Bytes2Hex(b);
}

// "0xabc" loses its prefix, is padded to "0abc" and gives the bytes 0a and bc.
std::vector<uint8_t> FromHex(std::string_view s) {
  if (s.size() < 2) return {};
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  if (s.size() % 2 == 1) return Hex2Bytes("0" + std::string(s));
  return Hex2Bytes(s);
}

}  // namespace tarncore::common
