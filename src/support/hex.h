// Plain hexadecimal conversion of byte strings (no "0x" handling; the JSON
// forms with prefixes live with the common types).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// Lower-case hex, two digits per byte.
std::string HexEncode(std::span<const uint8_t> bytes);
// Decodes an even number of hex digits (either case); nullopt otherwise.
std::optional<std::vector<uint8_t>> HexDecode(std::string_view hex);

// Bytes of a text, for tests and literals.
inline std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace support
