// CubicExtension<F, Config>: the field F[v]/(v^3 - ξ) for a cubic non-residue
// ξ of F, its elements c0 + c1·v + c2·v^2. Over Fp2 it is Fp6 of both pairing
// curves (ξ = 9 + u for bn254, 1 + u for BLS12-381).
//
// Config supplies the non-residue as a multiplication:
//   static constexpr F MulByNonResidue(const F& a);   // ξ·a
//
// Plain copyable values; every operation is constexpr. The formulas are the
// Karatsuba and Chung–Hasan (SQR2) ones of Devegili, Ó hÉigeartaigh, Scott and
// Dahab, "Multiplication and Squaring on Pairing-Friendly Fields" (2006).
#pragma once

#include "curves/limbs.h"

namespace curves {

template <class F, class Config>
struct CubicExtension {
  using Base = F;
  F c0{}, c1{}, c2{};

  static constexpr CubicExtension Zero() { return {}; }
  static constexpr CubicExtension One() { return {F::One(), F::Zero(), F::Zero()}; }

  constexpr bool IsZero() const { return c0.IsZero() && c1.IsZero() && c2.IsZero(); }
  constexpr bool IsOne() const { return c0.IsOne() && c1.IsZero() && c2.IsZero(); }
  constexpr bool operator==(const CubicExtension&) const = default;

  friend constexpr CubicExtension operator+(const CubicExtension& a, const CubicExtension& b) {
    return {a.c0 + b.c0, a.c1 + b.c1, a.c2 + b.c2};
  }
  friend constexpr CubicExtension operator-(const CubicExtension& a, const CubicExtension& b) {
    return {a.c0 - b.c0, a.c1 - b.c1, a.c2 - b.c2};
  }
  friend constexpr CubicExtension operator-(const CubicExtension& a) { return {-a.c0, -a.c1, -a.c2}; }
  // Six products of F.
  friend constexpr CubicExtension operator*(const CubicExtension& a, const CubicExtension& b) {
    F v0 = a.c0 * b.c0, v1 = a.c1 * b.c1, v2 = a.c2 * b.c2;
    return {v0 + Config::MulByNonResidue((a.c1 + a.c2) * (b.c1 + b.c2) - v1 - v2),
            (a.c0 + a.c1) * (b.c0 + b.c1) - v0 - v1 + Config::MulByNonResidue(v2),
            (a.c0 + a.c2) * (b.c0 + b.c2) - v0 - v2 + v1};
  }
  constexpr CubicExtension& operator+=(const CubicExtension& b) { return *this = *this + b; }
  constexpr CubicExtension& operator-=(const CubicExtension& b) { return *this = *this - b; }
  constexpr CubicExtension& operator*=(const CubicExtension& b) { return *this = *this * b; }

  constexpr CubicExtension Double() const { return {c0.Double(), c1.Double(), c2.Double()}; }

  // Two products and three squares of F.
  constexpr CubicExtension Square() const {
    F s0 = c0.Square();
    F s1 = (c0 * c1).Double();
    F s2 = (c0 - c1 + c2).Square();
    F s3 = (c1 * c2).Double();
    F s4 = c2.Square();
    return {s0 + Config::MulByNonResidue(s3), s1 + Config::MulByNonResidue(s4), s1 + s2 + s3 - s0 - s4};
  }

  // this·v: (ξ·c2, c0, c1). The non-residue of a quadratic extension on top.
  constexpr CubicExtension MulByV() const { return {Config::MulByNonResidue(c2), c0, c1}; }

  // this·s for s in F.
  constexpr CubicExtension Scale(const F& s) const { return {c0 * s, c1 * s, c2 * s}; }

  // 1/this; the inverse of 0 is 0.
  constexpr CubicExtension Inverse() const {
    F t0 = c0.Square() - Config::MulByNonResidue(c1 * c2);
    F t1 = Config::MulByNonResidue(c2.Square()) - c0 * c1;
    F t2 = c1.Square() - c0 * c2;
    F inv = (c0 * t0 + Config::MulByNonResidue(c2 * t1 + c1 * t2)).Inverse();
    return {t0 * inv, t1 * inv, t2 * inv};
  }

  // this^e for an exponent of any width, least significant limb first.
  template <size_t M>
  constexpr CubicExtension Pow(const Limbs<M>& e) const {
    CubicExtension r = One();
    for (size_t i = BitLength(e); i-- > 0;) {
      r = r.Square();
      if (Bit(e, i)) r *= *this;
    }
    return r;
  }
};

}  // namespace curves
