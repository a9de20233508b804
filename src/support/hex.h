// The one hexadecimal codec of the code base: digits in either case, two per
// byte, no prefix. The text forms each layer needs ("0x" data and quantities,
// upper-case byte strings, lenient helpers) are built on these.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support {

enum class HexCase { kLower, kUpper };

namespace hex_internal {
inline constexpr std::array<int8_t, 256> kDigitValues = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<int8_t>(i);
  for (int i = 0; i < 6; ++i) {
    t['a' + i] = static_cast<int8_t>(10 + i);
    t['A' + i] = static_cast<int8_t>(10 + i);
  }
  return t;
}();
}  // namespace hex_internal

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// The value of one hex digit (either case), or -1 for any other character.
constexpr int HexDigitValue(char c) { return hex_internal::kDigitValues[static_cast<uint8_t>(c)]; }

// Whether every character of s is a hex digit (true for an empty s).
bool IsHexDigits(std::string_view s);

// Writes two digits per byte to out, which has room for 2 * bytes.size().
void HexEncodeTo(std::span<const uint8_t> bytes, char* out, HexCase letters = HexCase::kLower);
// Two digits per byte, lower-case unless asked otherwise.
std::string HexEncode(std::span<const uint8_t> bytes, HexCase letters = HexCase::kLower);

// Decodes exactly 2 * out.size() digits (either case) into out. Every digit
// is checked before anything is written: on false, out is unchanged.
// REQUIRES: digits.size() == 2 * out.size().
bool HexDecodeTo(std::string_view digits, std::span<uint8_t> out);
// Decodes an even number of hex digits (either case); nullopt otherwise.
std::optional<std::vector<uint8_t>> HexDecode(std::string_view hex);

// Bytes of a text, for tests and literals.
inline std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace support
