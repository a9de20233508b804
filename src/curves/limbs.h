// Fixed-width unsigned integers as arrays of 64-bit limbs, least significant
// limb first: the raw arithmetic under the prime fields. Every function is
// constexpr so that field constants can be derived at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace curves {

template <size_t N>
using Limbs = std::array<uint64_t, N>;

using uint128 = unsigned __int128;

// a + b + carry_in; the carry out is written to carry.
constexpr uint64_t AddCarry(uint64_t a, uint64_t b, uint64_t& carry) {
  uint128 s = uint128(a) + b + carry;
  carry = uint64_t(s >> 64);
  return uint64_t(s);
}

// a - b - borrow_in; the borrow out (0 or 1) is written to borrow.
constexpr uint64_t SubBorrow(uint64_t a, uint64_t b, uint64_t& borrow) {
  uint128 d = uint128(a) - b - borrow;
  borrow = uint64_t(d >> 64) & 1;
  return uint64_t(d);
}

// r = a + b; returns the carry out.
template <size_t N>
constexpr uint64_t Add(Limbs<N>& r, const Limbs<N>& a, const Limbs<N>& b) {
  uint64_t carry = 0;
#pragma GCC unroll 8
  for (size_t i = 0; i < N; ++i) r[i] = AddCarry(a[i], b[i], carry);
  return carry;
}

// r = a - b; returns the borrow out.
template <size_t N>
constexpr uint64_t Sub(Limbs<N>& r, const Limbs<N>& a, const Limbs<N>& b) {
  uint64_t borrow = 0;
#pragma GCC unroll 8
  for (size_t i = 0; i < N; ++i) r[i] = SubBorrow(a[i], b[i], borrow);
  return borrow;
}

// a < b as unsigned integers.
template <size_t N>
constexpr bool Less(const Limbs<N>& a, const Limbs<N>& b) {
  for (size_t i = N; i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

template <size_t N>
constexpr bool IsZero(const Limbs<N>& a) {
  uint64_t acc = 0;
  for (uint64_t l : a) acc |= l;
  return acc == 0;
}

// Bit i of a (0 is the least significant).
template <size_t N>
constexpr bool Bit(const Limbs<N>& a, size_t i) {
  return (a[i / 64] >> (i % 64)) & 1;
}

// Number of significant bits (0 for zero).
template <size_t N>
constexpr size_t BitLength(const Limbs<N>& a) {
  for (size_t i = N; i-- > 0;) {
    if (a[i] != 0) return 64 * i + 64 - size_t(__builtin_clzll(a[i]));
  }
  return 0;
}

// a >> 1, with top_bit shifted in at the most significant end.
template <size_t N>
constexpr Limbs<N> ShiftRight1(const Limbs<N>& a, uint64_t top_bit = 0) {
  Limbs<N> r{};
  for (size_t i = 0; i + 1 < N; ++i) r[i] = (a[i] >> 1) | (a[i + 1] << 63);
  r[N - 1] = (a[N - 1] >> 1) | (top_bit << 63);
  return r;
}

// The full product a·b of M + N limbs.
template <size_t M, size_t N>
constexpr Limbs<M + N> MulWide(const Limbs<M>& a, const Limbs<N>& b) {
  Limbs<M + N> r{};
  for (size_t i = 0; i < N; ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < M; ++j) {
      uint128 x = uint128(a[j]) * b[i] + r[i + j] + carry;
      r[i + j] = uint64_t(x);
      carry = uint64_t(x >> 64);
    }
    r[i + M] = carry;
  }
  return r;
}

// a / d, rounded down, for a small divisor d != 0.
template <size_t N>
constexpr Limbs<N> DivSmall(const Limbs<N>& a, uint64_t d) {
  Limbs<N> q{};
  uint128 rem = 0;
  for (size_t i = N; i-- > 0;) {
    uint128 cur = (rem << 64) | a[i];
    q[i] = uint64_t(cur / d);
    rem = cur % d;
  }
  return q;
}

// Big-endian bytes (exactly 8·N of them) to limbs.
template <size_t N>
constexpr Limbs<N> LimbsFromBytes(std::span<const uint8_t, 8 * N> in) {
  Limbs<N> r{};
  for (size_t i = 0; i < N; ++i) {
    uint64_t l = 0;
    for (size_t j = 0; j < 8; ++j) l = (l << 8) | in[8 * (N - 1 - i) + j];
    r[i] = l;
  }
  return r;
}

// Limbs to big-endian bytes (exactly 8·N of them).
template <size_t N>
constexpr void LimbsToBytes(const Limbs<N>& a, std::span<uint8_t, 8 * N> out) {
  for (size_t i = 0; i < N; ++i) {
    for (size_t j = 0; j < 8; ++j) out[8 * (N - 1 - i) + j] = uint8_t(a[i] >> (56 - 8 * j));
  }
}

// Parses a hexadecimal constant ("0x" optional, at most 16·N digits). Meant
// for compile-time constants: a bad digit or an overlong text fails to
// compile when used in a constant expression (and throws otherwise).
template <size_t N>
constexpr Limbs<N> LimbsFromHex(std::string_view hex) {
  if (hex.starts_with("0x") || hex.starts_with("0X")) hex.remove_prefix(2);
  if (hex.size() > 16 * N) throw "hex constant too long";
  Limbs<N> r{};
  size_t bit = 0;
  for (size_t i = hex.size(); i-- > 0; bit += 4) {
    char c = hex[i];
    uint64_t d = c >= '0' && c <= '9'   ? uint64_t(c - '0')
                 : c >= 'a' && c <= 'f' ? uint64_t(c - 'a' + 10)
                 : c >= 'A' && c <= 'F' ? uint64_t(c - 'A' + 10)
                                        : throw "bad hex digit";
    r[bit / 64] |= d << (bit % 64);
  }
  return r;
}

}  // namespace curves
