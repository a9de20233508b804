/*
 * Converts bytes to hex digits through tables built at compile time, and digits back to bytes in
 * two passes, one that checks and one that converts. The functions that return a container size it
 * first, then let the To variants fill it.
 */
#include "support/hex.h"

#include <array>
#include <cstring>

namespace support {

bool IsHexDigits(std::string_view s) {
  for (char c : s) {
    if (HexDigitValue(c) < 0) return false;
  }
  return true;
}

namespace {

// The two digits of every byte value, so a byte is one table read.
using DigitPairs = std::array<std::array<char, 2>, 256>;
// The high four bits come first: 0xad gives digits[10] and digits[13], "ad" in lower case.
constexpr DigitPairs MakeDigitPairs(const char* digits) {
  DigitPairs t{};
  for (size_t b = 0; b < 256; ++b) t[b] = {digits[b >> 4], digits[b & 15]};
  return t;
}
constexpr DigitPairs kLowerPairs = MakeDigitPairs(kLowerHexDigits);
constexpr DigitPairs kUpperPairs = MakeDigitPairs(kUpperHexDigits);

}  // namespace

void HexEncodeTo(std::span<const uint8_t> bytes, char* out, HexCase letters) {
  const DigitPairs& pairs = letters == HexCase::kUpper ? kUpperPairs : kLowerPairs;
  for (const uint8_t b : bytes) {
    std::memcpy(out, pairs[b].data(), 2);
    out += 2;
  }
}

std::string HexEncode(std::span<const uint8_t> bytes, HexCase letters) {
  std::string out(bytes.size() * 2, '\0');
  HexEncodeTo(bytes, out.data(), letters);
  return out;
}

bool HexDecodeTo(std::string_view digits, std::span<uint8_t> out) {
  // A bad character has the value -1, which the shift and OR below would blend into a wrong byte.
  if (!IsHexDigits(digits)) return false;
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<uint8_t>(HexDigitValue(digits[2 * i]) << 4 | HexDigitValue(digits[2 * i + 1]));
  }
  return true;
}

std::optional<std::vector<uint8_t>> HexDecode(std::string_view hex) {
  // Without this, "abc" would decode to one byte and lose the c.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> out(hex.size() / 2);
  if (!HexDecodeTo(hex, out)) return std::nullopt;
  return out;
}

}  // namespace support
