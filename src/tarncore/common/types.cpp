/*
 * Implements the text forms and conversions of hashes and addresses. Parsing is strict about
 * length, while the BytesTo, BigTo and HexTo functions go through SetBytes, which pads short input
 * on the left and keeps the last bytes of long input.
 */
#include "tarncore/common/types.h"

#include "support/hex.h"
#include "tarncore/common/bytes.h"
#include "tarncore/common/hexutil/hexutil.h"

namespace tarncore::common {

std::string detail::PrefixedHex(std::span<const uint8_t> b) { return "0x" + support::HexEncode(b); }

std::string Hash::TerminalString() const {
  // Offset 29 is the 32-byte length less the three bytes shown.
  return support::GoFormat("%x…%x", std::span<const uint8_t>(b_.data(), 3),
                           std::span<const uint8_t>(b_.data() + 29, 3));
}

support::Error Hash::UnmarshalText(std::string_view text) {
  return hexutil::UnmarshalFixedText("Hash", text, b_);
}

// The 20 bytes end up behind 12 zero bytes.
common::Hash Address::Hash() const { return BytesToHash(b_); }

support::Error Address::UnmarshalText(std::string_view text) {
  return hexutil::UnmarshalFixedText("Address", text, b_);
}

// Written without "0x", so reading it back needs the optional prefix allowed below.
std::string UnprefixedAddress::MarshalText() const { return support::HexEncode(b_); }

support::Error UnprefixedAddress::UnmarshalText(std::string_view text) {
  return hexutil::UnmarshalFixedText("UnprefixedAddress", text, b_, /*prefix_optional=*/true);
}

Hash BytesToHash(std::span<const uint8_t> b) {
  Hash h;
  h.SetBytes(b);
  return h;
}

// The sign is dropped, so -1 and 1 give the same hash; above 256 bits only the low 32 bytes
// remain.
Hash BigToHash(const support::BigInt& b) { return BytesToHash(b.Abs().Bytes()); }
Hash HexToHash(std::string_view s) { return BytesToHash(FromHex(s)); }

Address BytesToAddress(std::span<const uint8_t> b) {
  Address a;
  a.SetBytes(b);
  return a;
}

Address BigToAddress(const support::BigInt& b) { return BytesToAddress(b.Abs().Bytes()); }
Address HexToAddress(std::string_view s) { return BytesToAddress(FromHex(s)); }

}  // namespace tarncore::common
