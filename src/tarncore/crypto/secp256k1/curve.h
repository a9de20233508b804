// The secp256k1 curve as big-integer point arithmetic, for the few callers
// that work with coordinates (key conversion, key files). Signing and
// recovery go through secp256k1.h.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "support/big_int.h"

namespace tarncore::crypto::secp256k1 {

struct Point {
  support::BigInt x, y;
  friend bool operator==(const Point&, const Point&) = default;
};

// The curve y^2 = x^3 + B over the prime field P, with order N and
// generator (Gx, Gy). Immutable; shared through S256().
class BitCurve {
 public:
  BitCurve();

  const support::BigInt& P() const { return p_; }
  const support::BigInt& N() const { return n_; }
  const support::BigInt& B() const { return b_; }
  const support::BigInt& Gx() const { return gx_; }
  const support::BigInt& Gy() const { return gy_; }
  static constexpr int BitSize = 256;

  bool IsOnCurve(const support::BigInt& x, const support::BigInt& y) const;
  // Point sum; the point at infinity is (0, 0).
  Point Add(const Point& a, const Point& b) const;
  Point Double(const Point& a) const;
  // k times the point, in constant time in the library. nullopt when k is
  // zero or not below N, or when the point is not on the curve. A scalar
  // longer than 32 bytes ends the process ("can't handle scalars > 256 bits").
  std::optional<Point> ScalarMult(const Point& p, std::span<const uint8_t> k) const;
  std::optional<Point> ScalarBaseMult(std::span<const uint8_t> k) const;
  // 0x04, X and Y as 32 big-endian bytes each.
  std::array<uint8_t, 65> Marshal(const Point& p) const;
  // The point of a 65-byte form starting with 0x04; nullopt otherwise.
  std::optional<Point> Unmarshal(std::span<const uint8_t> data) const;

 private:
  support::BigInt p_, n_, b_, gx_, gy_;
};

// The shared curve, built once.
const BitCurve& S256();

}  // namespace tarncore::crypto::secp256k1
