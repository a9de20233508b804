// Hexadecimal text forms of the JSON-RPC API and of every JSON file the node
// reads: data ("0x" and two digits per byte) and quantities ("0x" and digits
// without leading zeros, zero being "0x0").
//
// Errors are shared values compared by identity; their texts reach JSON-RPC
// clients unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "support/result.h"

namespace tarncore::common::hexutil {

inline constexpr support::ErrorDef ErrEmptyString{"empty hex string"};
inline constexpr support::ErrorDef ErrSyntax{"invalid hex"};
inline constexpr support::ErrorDef ErrMissingPrefix{"missing 0x prefix for hex data"};
inline constexpr support::ErrorDef ErrOddLength{"hex string has odd length"};
inline constexpr support::ErrorDef ErrEmptyNumber{"hex number has no digits after 0x"};
inline constexpr support::ErrorDef ErrLeadingZero{"hex number has leading zero digits after 0x"};
inline constexpr support::ErrorDef ErrUint64Range{"hex number does not fit into 64 bits"};
inline constexpr support::ErrorDef ErrUintRange{"hex number does not fit into 32 bits"};
inline constexpr support::ErrorDef ErrBig256Range{"hex number does not fit into 256 bits"};
inline constexpr support::ErrorDef ErrNonString{"cannot unmarshal non-string as hex data"};

// "0x" and lower-case digits; "0x" for no bytes.
std::string Encode(std::span<const uint8_t> bytes);
// Data text to bytes: ErrEmptyString, ErrMissingPrefix, ErrOddLength, ErrSyntax.
support::Result<std::vector<uint8_t>> Decode(std::string_view text);
// Decode for constants in code: a bad text ends the process.
std::vector<uint8_t> MustDecode(std::string_view text);

// "0x" and lower-case digits without leading zeros ("0x0" for zero).
std::string EncodeUint64(uint64_t v);
// Quantity text to a number: ErrEmptyString, ErrMissingPrefix, ErrEmptyNumber,
// ErrLeadingZero, ErrUint64Range, ErrSyntax.
support::Result<uint64_t> DecodeUint64(std::string_view text);
// "0x0" for zero, else "0x" and the digits of the magnitude, "-" in front
// of a negative value.
std::string EncodeBig(const support::BigInt& v);

// Fixed-size data text ("Hash", "Address"): the prefix is required unless
// `prefix_optional`; the digit count must be exactly 2 * out.size(), else
// "hex string has length %d, want %d for %s". Every digit is checked before
// anything is written, so out is unchanged on error. An empty text passes the
// prefix and parity rules and then fails the length rule.
support::Error UnmarshalFixedText(std::string_view type_name, std::string_view text,
                                  std::span<uint8_t> out, bool prefix_optional = false);

// The contents of a JSON string given as raw JSON text (the quotes included;
// nothing is unescaped), or ErrNonString for any other JSON value.
support::Result<std::string_view> JsonStringContents(std::string_view json);

// Byte string with the data text form.
struct Bytes {
  std::vector<uint8_t> value;

  std::string MarshalText() const { return Encode(value); }
  std::string String() const { return MarshalText(); }
  // An empty text is an empty byte string.
  support::Error UnmarshalText(std::string_view text);
  support::Error UnmarshalJSON(std::string_view json);
};

// Big integer with the quantity text form; at most 256 bits are accepted.
struct Big {
  support::BigInt value;

  const support::BigInt& ToInt() const { return value; }
  std::string MarshalText() const { return EncodeBig(value); }
  std::string String() const { return MarshalText(); }
  // An empty text is zero.
  support::Error UnmarshalText(std::string_view text);
  support::Error UnmarshalJSON(std::string_view json);
};

// Unsigned 64-bit integer with the quantity text form.
struct Uint64 {
  uint64_t value = 0;

  std::string MarshalText() const { return EncodeUint64(value); }
  std::string String() const { return MarshalText(); }
  // An empty text is zero.
  support::Error UnmarshalText(std::string_view text);
  support::Error UnmarshalJSON(std::string_view json);
};

// Unsigned 32-bit integer with the quantity text form.
struct Uint {
  uint32_t value = 0;

  std::string MarshalText() const { return EncodeUint64(value); }
  std::string String() const { return MarshalText(); }
  // An empty text is zero; above 2^32 - 1 is ErrUintRange.
  support::Error UnmarshalText(std::string_view text);
  support::Error UnmarshalJSON(std::string_view json);
};

}  // namespace tarncore::common::hexutil
