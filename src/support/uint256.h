// Uint256: a fixed-width 256-bit unsigned integer, the word of the virtual
// machine. Four 64-bit limbs, least significant first; every operation wraps
// modulo 2^256 and none allocates. Signed operations read the bits as two's
// complement.
//
// The cheap operations are inline; division, modular arithmetic,
// exponentiation and text forms live in uint256.cpp.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace support {

struct Uint256 {
  std::array<uint64_t, 4> w{};  // w[0] is the least significant limb

  constexpr Uint256() = default;
  constexpr Uint256(uint64_t v) : w{v, 0, 0, 0} {}  // NOLINT: implicit, like an integer literal
  constexpr Uint256(uint64_t w0, uint64_t w1, uint64_t w2, uint64_t w3) : w{w0, w1, w2, w3} {}

  static constexpr Uint256 Max() { return {~0ull, ~0ull, ~0ull, ~0ull}; }

  // The big-endian bytes given (at most 32 are read: the last 32 when
  // longer), zero-extended on the left.
  static Uint256 FromBigEndian(std::span<const uint8_t> be) {
    if (be.size() > 32) be = be.subspan(be.size() - 32);
    if (be.size() == 32) return FromBigEndian32(be.data());
    uint8_t buf[32] = {};
    if (!be.empty()) std::memcpy(buf + 32 - be.size(), be.data(), be.size());
    return FromBigEndian32(buf);
  }
  static Uint256 FromBigEndian32(const uint8_t* p) {
    Uint256 r;
    for (int i = 0; i < 4; ++i) {
      uint64_t v;
      std::memcpy(&v, p + 8 * (3 - i), 8);
      r.w[i] = __builtin_bswap64(v);
    }
    return r;
  }
  void ToBigEndian(uint8_t* out32) const {
    for (int i = 0; i < 4; ++i) {
      uint64_t v = __builtin_bswap64(w[i]);
      std::memcpy(out32 + 8 * (3 - i), &v, 8);
    }
  }
  std::array<uint8_t, 32> Bytes32() const {
    std::array<uint8_t, 32> b;
    ToBigEndian(b.data());
    return b;
  }

  constexpr bool IsZero() const { return (w[0] | w[1] | w[2] | w[3]) == 0; }
  constexpr bool FitsUint64() const { return (w[1] | w[2] | w[3]) == 0; }
  constexpr uint64_t Low64() const { return w[0]; }
  constexpr bool Negative() const { return (w[3] >> 63) != 0; }
  // Number of significant bits (0 for zero).
  constexpr unsigned BitLen() const {
    for (int i = 3; i >= 0; --i)
      if (w[i] != 0) return 64 * i + 64 - std::countl_zero(w[i]);
    return 0;
  }
  // Number of significant bytes (0 for zero).
  constexpr unsigned ByteLen() const { return (BitLen() + 7) / 8; }

  friend constexpr bool operator==(const Uint256&, const Uint256&) = default;
  friend constexpr bool operator<(const Uint256& a, const Uint256& b) {
    // Subtract with borrow: the final borrow is a < b.
    unsigned long long d;
    bool borrow = __builtin_usubll_overflow(a.w[0], b.w[0], &d);
    for (int i = 1; i < 4; ++i) {
      bool b1 = __builtin_usubll_overflow(a.w[i], b.w[i], &d);
      bool b2 = __builtin_usubll_overflow(d, borrow, &d);
      borrow = b1 | b2;
    }
    return borrow;
  }
  friend constexpr bool operator>(const Uint256& a, const Uint256& b) { return b < a; }
  friend constexpr bool operator<=(const Uint256& a, const Uint256& b) { return !(b < a); }
  friend constexpr bool operator>=(const Uint256& a, const Uint256& b) { return !(a < b); }

  friend constexpr Uint256 operator+(const Uint256& a, const Uint256& b) {
    Uint256 r;
    unsigned long long s;
    bool carry = __builtin_uaddll_overflow(a.w[0], b.w[0], &s);
    r.w[0] = s;
    for (int i = 1; i < 4; ++i) {
      bool c1 = __builtin_uaddll_overflow(a.w[i], b.w[i], &s);
      bool c2 = __builtin_uaddll_overflow(s, carry, &s);
      r.w[i] = s;
      carry = c1 | c2;
    }
    return r;
  }
  friend constexpr Uint256 operator-(const Uint256& a, const Uint256& b) {
    Uint256 r;
    unsigned long long d;
    bool borrow = __builtin_usubll_overflow(a.w[0], b.w[0], &d);
    r.w[0] = d;
    for (int i = 1; i < 4; ++i) {
      bool b1 = __builtin_usubll_overflow(a.w[i], b.w[i], &d);
      bool b2 = __builtin_usubll_overflow(d, borrow, &d);
      r.w[i] = d;
      borrow = b1 | b2;
    }
    return r;
  }
  friend constexpr Uint256 operator-(const Uint256& a) { return Uint256() - a; }
  friend constexpr Uint256 operator*(const Uint256& a, const Uint256& b) {
    // The ten partial products below 2^256, written out so they stay in
    // registers.
    using u128 = unsigned __int128;
    const auto lo = [](u128 v) { return static_cast<uint64_t>(v); };
    const auto hi = [](u128 v) { return static_cast<uint64_t>(v >> 64); };
    u128 t = static_cast<u128>(a.w[0]) * b.w[0];
    const uint64_t r0 = lo(t);
    t = static_cast<u128>(a.w[0]) * b.w[1] + hi(t);
    uint64_t r1 = lo(t);
    t = static_cast<u128>(a.w[0]) * b.w[2] + hi(t);
    uint64_t r2 = lo(t);
    uint64_t r3 = a.w[0] * b.w[3] + hi(t);
    t = static_cast<u128>(a.w[1]) * b.w[0] + r1;
    r1 = lo(t);
    t = static_cast<u128>(a.w[1]) * b.w[1] + r2 + hi(t);
    r2 = lo(t);
    r3 += a.w[1] * b.w[2] + hi(t);
    t = static_cast<u128>(a.w[2]) * b.w[0] + r2;
    r2 = lo(t);
    r3 += a.w[2] * b.w[1] + hi(t) + a.w[3] * b.w[0];
    return {r0, r1, r2, r3};
  }
  friend constexpr Uint256 operator&(const Uint256& a, const Uint256& b) {
    return {a.w[0] & b.w[0], a.w[1] & b.w[1], a.w[2] & b.w[2], a.w[3] & b.w[3]};
  }
  friend constexpr Uint256 operator|(const Uint256& a, const Uint256& b) {
    return {a.w[0] | b.w[0], a.w[1] | b.w[1], a.w[2] | b.w[2], a.w[3] | b.w[3]};
  }
  friend constexpr Uint256 operator^(const Uint256& a, const Uint256& b) {
    return {a.w[0] ^ b.w[0], a.w[1] ^ b.w[1], a.w[2] ^ b.w[2], a.w[3] ^ b.w[3]};
  }
  friend constexpr Uint256 operator~(const Uint256& a) { return {~a.w[0], ~a.w[1], ~a.w[2], ~a.w[3]}; }
  friend constexpr Uint256 operator<<(const Uint256& a, unsigned n) {
    if (n >= 256) return {};
    Uint256 r;
    const int limbs = static_cast<int>(n / 64);
    const unsigned bits = n % 64;
    for (int i = 3; i >= limbs; --i) {
      uint64_t v = a.w[i - limbs] << bits;
      if (bits != 0 && i - limbs - 1 >= 0) v |= a.w[i - limbs - 1] >> (64 - bits);
      r.w[i] = v;
    }
    return r;
  }
  friend constexpr Uint256 operator>>(const Uint256& a, unsigned n) {
    if (n >= 256) return {};
    Uint256 r;
    const int limbs = static_cast<int>(n / 64);
    const unsigned bits = n % 64;
    for (int i = 0; i + limbs < 4; ++i) {
      uint64_t v = a.w[i + limbs] >> bits;
      if (bits != 0 && i + limbs + 1 < 4) v |= a.w[i + limbs + 1] << (64 - bits);
      r.w[i] = v;
    }
    return r;
  }
  Uint256& operator+=(const Uint256& o) { return *this = *this + o; }
  Uint256& operator-=(const Uint256& o) { return *this = *this - o; }
  Uint256& operator*=(const Uint256& o) { return *this = *this * o; }

  // Decimal and "0x"-prefixed lower-case hex without leading zeros.
  std::string Dec() const;
  std::string Hex() const;
  std::string String() const { return Dec(); }
};

// Quotient and remainder; division by zero gives zero for both.
struct DivResult {
  Uint256 quot, rem;
};
DivResult UDivRem(const Uint256& u, const Uint256& v);
inline Uint256 operator/(const Uint256& a, const Uint256& b) {
  if (a.FitsUint64() && b.FitsUint64()) return b.w[0] == 0 ? Uint256() : Uint256(a.w[0] / b.w[0]);
  return UDivRem(a, b).quot;
}
inline Uint256 operator%(const Uint256& a, const Uint256& b) {
  if (a.FitsUint64() && b.FitsUint64()) return b.w[0] == 0 ? Uint256() : Uint256(a.w[0] % b.w[0]);
  return UDivRem(a, b).rem;
}

// Two's-complement division: the truncated quotient of the magnitudes with
// the sign of the product, and the remainder with the sign of the dividend.
// Zero divisors give zero.
Uint256 SDiv(const Uint256& a, const Uint256& b);
Uint256 SMod(const Uint256& a, const Uint256& b);
// (a + b) mod m and (a * b) mod m over the full 257- and 512-bit
// intermediates; a zero modulus gives zero.
Uint256 AddMod(const Uint256& a, const Uint256& b, const Uint256& m);
Uint256 MulMod(const Uint256& a, const Uint256& b, const Uint256& m);
// base^exponent mod 2^256.
Uint256 Exp(Uint256 base, Uint256 exponent);

// Two's-complement comparison.
inline bool SLess(const Uint256& a, const Uint256& b) {
  const bool an = a.Negative(), bn = b.Negative();
  return an != bn ? an : a < b;
}
// Copies bit 8k+7 into every higher bit when k < 31; otherwise x unchanged.
inline Uint256 SignExtend(const Uint256& k, const Uint256& x) {
  if (!k.FitsUint64() || k.w[0] >= 31) return x;
  const unsigned bit = static_cast<unsigned>(k.w[0]) * 8 + 7;
  const Uint256 mask = (Uint256(1) << bit) - 1;
  const bool negative = !((x >> bit) & Uint256(1)).IsZero();
  return negative ? (x | ~mask) : (x & mask);
}
// Byte i of the 32-byte big-endian form of x; 0 when i >= 32.
inline Uint256 ByteAt(const Uint256& i, const Uint256& x) {
  if (!i.FitsUint64() || i.w[0] >= 32) return {};
  const unsigned shift = static_cast<unsigned>(31 - i.w[0]) * 8;
  return Uint256((x.w[shift / 64] >> (shift % 64)) & 0xff);
}

}  // namespace support
