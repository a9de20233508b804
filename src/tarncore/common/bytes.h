// Lenient hex helpers for constants, tests and user input where a bad text
// simply yields no bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarncore::common {

// Lower-case hex, no prefix.
std::string Bytes2Hex(std::span<const uint8_t> b);
// Decodes hex digits; a bad text yields no bytes (and no error).
std::vector<uint8_t> Hex2Bytes(std::string_view s);
// "0x" and Bytes2Hex; "0x0" for no bytes.
std::string ToHex(std::span<const uint8_t> b);
// Drops a "0x"/"0X" prefix, pads an odd digit count with one leading "0",
// then Hex2Bytes. A text of fewer than 2 characters yields no bytes.
std::vector<uint8_t> FromHex(std::string_view s);

}  // namespace tarncore::common
