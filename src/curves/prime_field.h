// PrimeField<Params>: the integers modulo an odd prime p of N 64-bit limbs, in
// Montgomery form (a value a is held as a·R mod p, R = 2^(64·N)), so that a
// product costs one N×N multiplication and one reduction with no division.
//
// Params names the prime and nothing else; every other constant (R mod p,
// R^2, R^3, -p^-1 mod 2^64, ...) is derived from it at compile time:
//
//   struct FpParams {
//     static constexpr curves::Limbs<4> kModulus = curves::LimbsFromHex<4>("0x30644e...fd47");
//   };
//   using Fp = curves::PrimeField<FpParams>;
//
// REQUIRES: p odd and its top limb below 2^63 - 1. The spare top bit lets the
// Montgomery product run without a carry word and lets a sum of two reduced
// values fit N limbs (bn254 and BLS12-381 both qualify).
//
// Values are plain copyable data (N limbs, no heap); every operation is
// constexpr, thread-safe and branch-light but not constant time: it serves
// public inputs only. The zero-initialised value is 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "curves/limbs.h"
#include "curves/modular_inverse.h"
#include "curves/montgomery_mulx_adx.h"

namespace curves {

template <class Params>
class PrimeField {
 public:
  static constexpr size_t kLimbs = Params::kModulus.size();
  // Width of the big-endian byte form.
  static constexpr size_t kBytes = 8 * kLimbs;
  using Repr = Limbs<kLimbs>;
  static constexpr Repr kModulus = Params::kModulus;

  static_assert(kModulus[0] & 1, "the modulus must be odd");
  static_assert(kModulus[kLimbs - 1] < (uint64_t(1) << 63) - 1, "the modulus needs a spare top bit");

  constexpr PrimeField() = default;

  static constexpr PrimeField Zero() { return PrimeField(); }
  static constexpr PrimeField One() { return FromMontgomery(kR); }

  // The residue of v.
  static constexpr PrimeField FromUint(uint64_t v) {
    Repr a{};
    a[0] = v;
    return FromCanonical(Reduce(a));
  }

  // The element whose integer value is a, or nullopt when a >= p.
  static constexpr std::optional<PrimeField> FromLimbs(const Repr& a) {
    if (!Less(a, kModulus)) return std::nullopt;
    return FromCanonical(a);
  }

  // The element of a big-endian integer of exactly kBytes bytes, or nullopt
  // when that integer is not below p.
  static constexpr std::optional<PrimeField> FromBytes(std::span<const uint8_t, kBytes> in) {
    return FromLimbs(LimbsFromBytes<kLimbs>(in));
  }

  // A compile-time constant from its hexadecimal value, which must be below p.
  static consteval PrimeField FromHex(std::string_view hex) {
    Repr a = LimbsFromHex<kLimbs>(hex);
    if (!Less(a, kModulus)) throw "constant not below the modulus";
    return FromCanonical(a);
  }

  // The integer value in [0, p).
  constexpr Repr ToLimbs() const { return MontMul(v_, Repr{1}); }

  // The integer value as kBytes big-endian bytes.
  constexpr void ToBytes(std::span<uint8_t, kBytes> out) const { LimbsToBytes<kLimbs>(ToLimbs(), out); }
  constexpr std::array<uint8_t, kBytes> ToBytes() const {
    std::array<uint8_t, kBytes> out{};
    ToBytes(std::span<uint8_t, kBytes>(out));
    return out;
  }

  constexpr bool IsZero() const { return curves::IsZero(v_); }
  constexpr bool IsOne() const { return v_ == kR; }
  constexpr bool operator==(const PrimeField&) const = default;

  [[gnu::always_inline]] friend constexpr PrimeField operator+(const PrimeField& a, const PrimeField& b) {
    PrimeField r;
    Add(r.v_, a.v_, b.v_);  // no carry: a + b < 2p < 2^(64·N)
    r.v_ = Reduce(r.v_);
    return r;
  }
  [[gnu::always_inline]] friend constexpr PrimeField operator-(const PrimeField& a, const PrimeField& b) {
    PrimeField r;
    uint64_t borrow = -Sub(r.v_, a.v_, b.v_);  // all ones when a < b: add p back
    Repr p{};
#pragma GCC unroll 8
    for (size_t i = 0; i < kLimbs; ++i) p[i] = kModulus[i] & borrow;
    Add(r.v_, r.v_, p);
    return r;
  }
  [[gnu::always_inline]] friend constexpr PrimeField operator-(const PrimeField& a) { return PrimeField() - a; }
  [[gnu::always_inline]] friend constexpr PrimeField operator*(const PrimeField& a, const PrimeField& b) {
    return FromMontgomery(MontMul(a.v_, b.v_));
  }
  constexpr PrimeField& operator+=(const PrimeField& b) { return *this = *this + b; }
  constexpr PrimeField& operator-=(const PrimeField& b) { return *this = *this - b; }
  constexpr PrimeField& operator*=(const PrimeField& b) { return *this = *this * b; }

  // (a0 + a1)·(b0 + b1) with the two sums left unreduced: Karatsuba's middle
  // product. Inputs below 2p keep every row of the product below 3p and its
  // result below 2p (4p^2 < p·R), so the one final subtraction still brings it
  // below p.
  [[gnu::always_inline]] static constexpr PrimeField ProductOfSums(const PrimeField& a0, const PrimeField& a1,
                                                                   const PrimeField& b0, const PrimeField& b1)
    requires(kModulus[kLimbs - 1] < (uint64_t(1) << 62))  // 4p < R
  {
    Repr s{}, t{};
    Add(s, a0.v_, a1.v_);  // no carry: below 2p < 2^(64·N)
    Add(t, b0.v_, b1.v_);
    return FromMontgomery(MontMul(s, t));
  }

  [[gnu::always_inline]] constexpr PrimeField Double() const { return *this + *this; }
  [[gnu::always_inline]] constexpr PrimeField Square() const { return FromMontgomery(MontSquare(v_)); }

  // this^e for an exponent of any width, least significant limb first.
  template <size_t M>
  constexpr PrimeField Pow(const Limbs<M>& e) const {
    PrimeField r = One();
    for (size_t i = BitLength(e); i-- > 0;) {
      r = r.Square();
      if (Bit(e, i)) r *= *this;
    }
    return r;
  }

  // 1/this; the inverse of 0 is 0.
  constexpr PrimeField Inverse() const {
    // The integer inverse of a·R is a^-1·R^-1; one Montgomery product with
    // R^3 brings it to a^-1·R.
    return FromMontgomery(MontMul(InverseModOdd<kLimbs>(v_, kModulus, kModulusInv62), kR3));
  }

  // Whether this is a square (0 counts as one).
  constexpr bool IsSquare() const { return IsZero() || Pow(kHalfOrder).IsOne(); }

  // A square root of this, or nullopt when there is none. Which of the two
  // roots comes back is unspecified.
  // REQUIRES: p ≡ 3 (mod 4).
  constexpr std::optional<PrimeField> Sqrt() const
    requires(kModulus[0] % 4 == 3)
  {
    PrimeField r = Pow(kSqrtExponent);
    if (r.Square() != *this) return std::nullopt;
    return r;
  }

  // The raw Montgomery limbs a·R mod p, for code that tabulates or hashes
  // elements.
  constexpr const Repr& MontgomeryForm() const { return v_; }
  static constexpr PrimeField FromMontgomery(const Repr& v) {
    PrimeField r;
    r.v_ = v;
    return r;
  }

 private:
  // a mod p for a < 2p.
  // Branch-free: which way a sum falls is data-dependent, and a mispredicted
  // branch costs more than the select.
  [[gnu::always_inline]] static constexpr Repr Reduce(const Repr& a) {
    Repr r{};
    uint64_t keep = -Sub(r, a, kModulus);  // all ones when a < p
#pragma GCC unroll 8
    for (size_t i = 0; i < kLimbs; ++i) r[i] = (a[i] & keep) | (r[i] & ~keep);
    return r;
  }

  // a·b·R^-1 mod p. Operand-scanning Montgomery multiplication; the spare top
  // bit of p keeps every intermediate within N limbs plus a carry.
  [[gnu::always_inline]] static constexpr Repr MontMul(const Repr& a, const Repr& b) {
#if defined(__x86_64__)
    if constexpr (kLimbs == 6) {
      if !consteval {
        if (kCpuHasMulxAdx) {
          Repr t;
          MontMul6MulxAdx(t, a, b, kModulus, kNegInv);
          return Reduce(t);
        }
      }
    } else if constexpr (kLimbs == 4) {
      if !consteval {
        if (kCpuHasMulxAdx) {
          Repr t;
          MontMul4MulxAdx(t, a, b, kModulus, kNegInv);
          return Reduce(t);
        }
      }
    }
#endif
    Repr t{};
#pragma GCC unroll 8
    for (size_t i = 0; i < kLimbs; ++i) {
      uint128 acc = uint128(a[0]) * b[i] + t[0];
      uint64_t hi = uint64_t(acc >> 64);
      uint64_t m = uint64_t(acc) * kNegInv;
      uint128 red = uint128(m) * kModulus[0] + uint64_t(acc);
      uint64_t carry = uint64_t(red >> 64);
#pragma GCC unroll 8
      for (size_t j = 1; j < kLimbs; ++j) {
        acc = uint128(a[j]) * b[i] + t[j] + hi;
        hi = uint64_t(acc >> 64);
        red = uint128(m) * kModulus[j] + uint64_t(acc) + carry;
        carry = uint64_t(red >> 64);
        t[j - 1] = uint64_t(red);
      }
      t[kLimbs - 1] = hi + carry;
    }
    return Reduce(t);
  }

  static constexpr Repr MontSquare(const Repr& a) { return MontMul(a, a); }

  static constexpr PrimeField FromCanonical(const Repr& a) { return FromMontgomery(MontMul(a, kR2)); }

  // 2·a mod p for a < p.
  static constexpr Repr DoubleMod(const Repr& a) {
    Repr r{};
    Add(r, a, a);
    return Reduce(r);
  }

  static constexpr uint64_t ComputeNegInv() {
    uint64_t x = kModulus[0];
    for (int i = 0; i < 6; ++i) x *= 2 - kModulus[0] * x;
    return -x;
  }

  // 2^k mod p by doubling from 1.
  static constexpr Repr PowerOfTwo(size_t k) {
    Repr r{1};
    for (size_t i = 0; i < k; ++i) r = DoubleMod(r);
    return r;
  }

  static constexpr Repr ComputeR3() {
    Repr r2 = PowerOfTwo(128 * kLimbs);
    return MontMul(r2, r2);
  }

  // (p - 1) / 2 and (p + 1) / 4.
  static constexpr Repr ComputeHalfOrder() { return ShiftRight1(kModulus); }
  static constexpr Repr ComputeSqrtExponent() {
    Repr one{1}, pp1{};
    uint64_t carry = Add(pp1, kModulus, one);
    return ShiftRight1(ShiftRight1(pp1, carry));
  }

  static constexpr uint64_t kNegInv = ComputeNegInv();  // -p^-1 mod 2^64
  static constexpr uint64_t kModulusInv62 = InverseMod2Pow62(kModulus[0]);
  static constexpr Repr kR = PowerOfTwo(64 * kLimbs);    // R mod p: the form of 1
  static constexpr Repr kR2 = PowerOfTwo(128 * kLimbs);  // R^2 mod p
  static constexpr Repr kR3 = ComputeR3();               // R^3 mod p
  static constexpr Repr kHalfOrder = ComputeHalfOrder();
  static constexpr Repr kSqrtExponent = ComputeSqrtExponent();

  Repr v_{};
};

}  // namespace curves
