// Big-integer helpers of 256-bit arithmetic and the decimal-or-hex number
// forms of genesis and chain-configuration files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"

namespace tarncore::common::math {

// 2^255, 2^256, 2^256 - 1, 2^63 and 2^63 - 1. Built once, on first use.
const support::BigInt& Tt255();
const support::BigInt& Tt256();
const support::BigInt& Tt256m1();
const support::BigInt& Tt63();
const support::BigInt& MaxBig256();
const support::BigInt& MaxBig63();

// Reads an empty text as 0, "0x"/"0X" and any number of hex digits as hex,
// anything else as decimal (with an optional sign). nullopt on bad digits
// (a sign after "0x" is one) or more than 256 bits.
std::optional<support::BigInt> ParseBig256(std::string_view text);
// The same for unsigned 64-bit values (no sign accepted).
std::optional<uint64_t> ParseUint64(std::string_view text);

// a^b. REQUIRES: b >= 0.
support::BigInt BigPow(int64_t a, int64_t b);
// The larger / smaller of two values (x on ties).
const support::BigInt& BigMax(const support::BigInt& x, const support::BigInt& y);
const support::BigInt& BigMin(const support::BigInt& x, const support::BigInt& y);

// n as big-endian bytes, left-padded with zeros to `size` bytes; a value
// that needs more whole bytes than `size` comes back unpadded at its own length.
std::vector<uint8_t> PaddedBigBytes(const support::BigInt& n, size_t size);
// Writes the magnitude of n big-endian into the end of buf, 64-bit word by
// word from the least significant, stopping at the start of buf. Bytes before
// the highest word written keep their values.
void ReadBits(const support::BigInt& n, std::span<uint8_t> buf);

// x mod 2^256 (two's complement truncation), in place; returns x.
support::BigInt& U256(support::BigInt& x);
// x read as a two's-complement 256-bit word: x if x < 2^255, else x - 2^256.
// REQUIRES: 0 <= x < 2^256.
support::BigInt S256(const support::BigInt& x);
// base^exponent mod 2^256 (the magnitude of the exponent is used).
support::BigInt Exp(const support::BigInt& base, const support::BigInt& exponent);

// A big integer whose text form is decimal or "0x" hex (at most 256 bits).
struct HexOrDecimal256 {
  support::BigInt value;

  // "0x" and lower-case hex digits, "0x0" for zero.
  std::string MarshalText() const;
  // Fails with "invalid hex or decimal integer %q".
  support::Error UnmarshalText(std::string_view text);
};

// An unsigned 64-bit integer whose text form is decimal or "0x" hex.
struct HexOrDecimal64 {
  uint64_t value = 0;

  std::string MarshalText() const;
  support::Error UnmarshalText(std::string_view text);
};

}  // namespace tarncore::common::math
