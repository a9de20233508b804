// Hash (32 bytes) and Address (20 bytes): the fixed-size values every
// Ethereum structure exchanges. Plain values: copy, compare, use as map keys.
//
// Text forms: "0x" and lower-case hex (no mixed-case checksum form). The
// RLP encoding of both is a byte string of their full length.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "support/go_format.h"

namespace tarncore::common {

inline constexpr size_t HashLength = 32;
inline constexpr size_t AddressLength = 20;

namespace detail {

// The shared body of the fixed-size byte values. N: length; Tag: the type.
template <size_t N, class Tag>
class FixedBytes {
 public:
  static constexpr size_t kLength = N;

  constexpr FixedBytes() = default;
  constexpr explicit FixedBytes(const std::array<uint8_t, N>& b) : b_(b) {}

  // The last N bytes of b, right-aligned (leading bytes zero when b is short).
  void SetBytes(std::span<const uint8_t> b) {
    if (b.size() > N) b = b.subspan(b.size() - N);
    b_.fill(0);
    if (!b.empty()) std::memcpy(b_.data() + N - b.size(), b.data(), b.size());
  }

  constexpr uint8_t* data() { return b_.data(); }
  constexpr const uint8_t* data() const { return b_.data(); }
  static constexpr size_t size() { return N; }
  constexpr uint8_t* begin() { return b_.data(); }
  constexpr uint8_t* end() { return b_.data() + N; }
  constexpr const uint8_t* begin() const { return b_.data(); }
  constexpr const uint8_t* end() const { return b_.data() + N; }
  constexpr uint8_t& operator[](size_t i) { return b_[i]; }
  constexpr const uint8_t& operator[](size_t i) const { return b_[i]; }
  constexpr const std::array<uint8_t, N>& array() const { return b_; }

  // A copy of the bytes.
  std::vector<uint8_t> Bytes() const { return {b_.begin(), b_.end()}; }
  // The bytes as an unsigned big-endian number.
  support::BigInt Big() const { return support::BigInt::FromBytes(b_); }
  // The raw bytes as a string.
  std::string Str() const { return std::string(b_.begin(), b_.end()); }
  bool IsZero() const { return *this == FixedBytes(); }

  friend constexpr auto operator<=>(const FixedBytes&, const FixedBytes&) = default;
  // Addresses and hashes word by word, with no call: the state compares
  // them on every lookup (a defaulted comparison of the arrays calls
  // memcmp).
  friend constexpr bool operator==(const FixedBytes& a, const FixedBytes& b) {
    if consteval {
      return a.b_ == b.b_;
    } else {
      if constexpr (N == 20) {
        return ((Load<uint64_t>(a, 0) ^ Load<uint64_t>(b, 0)) | (Load<uint64_t>(a, 8) ^ Load<uint64_t>(b, 8)) |
                (Load<uint32_t>(a, 16) ^ Load<uint32_t>(b, 16))) == 0;
      } else if constexpr (N == 32) {
        return ((Load<uint64_t>(a, 0) ^ Load<uint64_t>(b, 0)) | (Load<uint64_t>(a, 8) ^ Load<uint64_t>(b, 8)) |
                (Load<uint64_t>(a, 16) ^ Load<uint64_t>(b, 16)) | (Load<uint64_t>(a, 24) ^ Load<uint64_t>(b, 24))) ==
               0;
      } else {
        return std::memcmp(a.b_.data(), b.b_.data(), N) == 0;
      }
    }
  }

 protected:
  std::array<uint8_t, N> b_{};

 private:
  template <class W>
  [[gnu::always_inline]] static W Load(const FixedBytes& v, size_t at) {
    W w;
    std::memcpy(&w, v.b_.data() + at, sizeof w);
    return w;
  }
};

std::string PrefixedHex(std::span<const uint8_t> b);

}  // namespace detail

class Hash : public detail::FixedBytes<HashLength, Hash> {
 public:
  using FixedBytes::FixedBytes;
  static constexpr std::string_view kTypeName = "common.Hash";

  std::string Hex() const { return detail::PrefixedHex(b_); }
  std::string String() const { return Hex(); }
  // The first and last three bytes joined by "…", for logs.
  std::string TerminalString() const;
  std::string MarshalText() const { return Hex(); }
  // "0x" and exactly 64 digits; on error the hash is unchanged.
  support::Error UnmarshalText(std::string_view text);
  friend bool operator==(const Hash&, const Hash&) = default;
};

class Address : public detail::FixedBytes<AddressLength, Address> {
 public:
  using FixedBytes::FixedBytes;
  static constexpr std::string_view kTypeName = "common.Address";

  std::string Hex() const { return detail::PrefixedHex(b_); }
  std::string String() const { return Hex(); }
  // The address right-aligned in 32 bytes.
  common::Hash Hash() const;
  std::string MarshalText() const { return Hex(); }
  // "0x" and exactly 40 digits; on error the address is unchanged.
  support::Error UnmarshalText(std::string_view text);
  friend bool operator==(const Address&, const Address&) = default;
};

// An address whose text form has no "0x" (key files).
class UnprefixedAddress : public detail::FixedBytes<AddressLength, UnprefixedAddress> {
 public:
  using FixedBytes::FixedBytes;
  std::string MarshalText() const;
  // 40 digits, "0x" optional; on error the address is unchanged.
  support::Error UnmarshalText(std::string_view text);
  friend bool operator==(const UnprefixedAddress&, const UnprefixedAddress&) = default;
};

Hash BytesToHash(std::span<const uint8_t> b);
Hash BigToHash(const support::BigInt& b);
Hash HexToHash(std::string_view s);
Address BytesToAddress(std::span<const uint8_t> b);
Address BigToAddress(const support::BigInt& b);
Address HexToAddress(std::string_view s);

// Formatting applies the verb to the raw bytes: %x prints hex without "0x".
inline support::FmtArg FmtArgOf(const Hash& h) { return support::FmtArg::Bytes(h.array(), "common.Hash"); }
inline support::FmtArg FmtArgOf(const Address& a) { return support::FmtArg::Bytes(a.array(), "common.Address"); }

}  // namespace tarncore::common

template <>
struct std::hash<tarncore::common::Hash> {
  size_t operator()(const tarncore::common::Hash& h) const noexcept {
    // Hashes are uniformly distributed already: any 8 bytes will do.
    size_t v;
    std::memcpy(&v, h.data() + 24, sizeof v);
    return v;
  }
};

template <>
struct std::hash<tarncore::common::Address> {
  size_t operator()(const tarncore::common::Address& a) const noexcept {
    size_t v;
    std::memcpy(&v, a.data() + 12, sizeof v);
    return v ^ a[0];
  }
};
