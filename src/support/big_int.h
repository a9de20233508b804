// BigInt: an arbitrary-precision signed integer value (GMP underneath).
//
// Semantics follow the integers of the protocol texts: Quo/Rem truncate
// toward zero, Div/Mod are Euclidean (the remainder is never negative). Bytes
// and SetBytes use the big-endian magnitude without a sign. Values are
// copied, never shared, so there is no aliasing between variables.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/go_format.h"

namespace support {

class BigInt {
 public:
  BigInt();
  BigInt(int64_t v);   // NOLINT: implicit, like an integer literal
  static BigInt FromUint64(uint64_t v);
  // Parses an optional sign and digits in base 2..36 (base 0: "0x"/"0b"/"0o"
  // prefixes select the base, otherwise decimal). nullopt on bad text.
  static std::optional<BigInt> FromString(std::string_view text, int base = 10);
  // The big-endian magnitude given (always non-negative).
  static BigInt FromBytes(std::span<const uint8_t> be);

  BigInt(const BigInt& o);
  BigInt(BigInt&& o) noexcept;
  BigInt& operator=(const BigInt& o);
  BigInt& operator=(BigInt&& o) noexcept;
  ~BigInt();

  int Sign() const;            // -1, 0, +1
  size_t BitLen() const;       // bits of the magnitude; 0 for 0
  bool Bit(size_t i) const;    // bit i of the magnitude
  bool IsInt64() const;
  bool IsUint64() const;
  int64_t Int64() const;       // REQUIRES: IsInt64()
  uint64_t Uint64() const;     // REQUIRES: IsUint64()
  // Low 64 bits of the magnitude, whatever the size.
  uint64_t LowUint64() const;

  // Big-endian magnitude without leading zeros (empty for 0).
  std::vector<uint8_t> Bytes() const;
  // The magnitude right-aligned into out, which must be large enough.
  // Returns false (out untouched) if it does not fit.
  bool FillBytes(std::span<uint8_t> out) const;

  std::string Text(int base) const;   // sign and digits, lower case
  std::string String() const { return Text(10); }

  BigInt operator-() const;
  BigInt Abs() const;
  friend BigInt operator+(const BigInt& a, const BigInt& b);
  friend BigInt operator-(const BigInt& a, const BigInt& b);
  friend BigInt operator*(const BigInt& a, const BigInt& b);
  BigInt& operator+=(const BigInt& o);
  BigInt& operator-=(const BigInt& o);
  BigInt& operator*=(const BigInt& o);

  // Truncated division. REQUIRES: y != 0.
  BigInt Quo(const BigInt& y) const;
  BigInt Rem(const BigInt& y) const;
  // Euclidean division. REQUIRES: y != 0.
  BigInt Div(const BigInt& y) const;
  BigInt Mod(const BigInt& y) const;
  // x**y mod m (m == 0: no modulus). REQUIRES: y >= 0.
  BigInt Exp(const BigInt& y, const BigInt& m = BigInt()) const;
  BigInt Lsh(size_t n) const;
  BigInt Rsh(size_t n) const;  // arithmetic, rounding toward -inf

  friend bool operator==(const BigInt& a, const BigInt& b) { return a.Cmp(b) == 0; }
  friend std::strong_ordering operator<=>(const BigInt& a, const BigInt& b) { return a.Cmp(b) <=> 0; }
  int Cmp(const BigInt& o) const;

 private:
  // GMP's __mpz_struct, kept opaque so gmp.h stays out of every includer.
  struct Limbs {
    int alloc;
    int size;
    void* d;
  };
  Limbs z_;
  friend struct BigIntAccess;
};

inline FmtArg FmtArgOf(const BigInt& v) { return FmtArg::BigInt(v.String()); }

}  // namespace support
