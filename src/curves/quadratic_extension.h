// QuadraticExtension<F, Config>: the field F[u]/(u^2 - β) for a quadratic
// non-residue β of F, its elements c0 + c1·u. With F a prime field and β = -1
// it is Fp2 of both pairing curves; with F = Fp6 and β = v it is Fp12.
//
// Config supplies the non-residue as a multiplication:
//   static constexpr F MulByNonResidue(const F& a);   // β·a
//
// Plain copyable values; every operation is constexpr. F must offer +, -,
// unary -, *, Double, Square, Inverse, IsZero, IsOne, Zero and One, as
// PrimeField and the extensions themselves do, so towers stack.
#pragma once

#include "curves/limbs.h"

namespace curves {

template <class F, class Config>
struct QuadraticExtension {
  using Base = F;
  F c0{}, c1{};

  static constexpr QuadraticExtension Zero() { return {}; }
  static constexpr QuadraticExtension One() { return {F::One(), F::Zero()}; }

  constexpr bool IsZero() const { return c0.IsZero() && c1.IsZero(); }
  constexpr bool IsOne() const { return c0.IsOne() && c1.IsZero(); }
  constexpr bool operator==(const QuadraticExtension&) const = default;

  friend constexpr QuadraticExtension operator+(const QuadraticExtension& a, const QuadraticExtension& b) {
    return {a.c0 + b.c0, a.c1 + b.c1};
  }
  friend constexpr QuadraticExtension operator-(const QuadraticExtension& a, const QuadraticExtension& b) {
    return {a.c0 - b.c0, a.c1 - b.c1};
  }
  friend constexpr QuadraticExtension operator-(const QuadraticExtension& a) { return {-a.c0, -a.c1}; }
  // Karatsuba: three products of F.
  friend constexpr QuadraticExtension operator*(const QuadraticExtension& a, const QuadraticExtension& b) {
    F v0 = a.c0 * b.c0, v1 = a.c1 * b.c1;
    return {v0 + Config::MulByNonResidue(v1), (a.c0 + a.c1) * (b.c0 + b.c1) - v0 - v1};
  }
  constexpr QuadraticExtension& operator+=(const QuadraticExtension& b) { return *this = *this + b; }
  constexpr QuadraticExtension& operator-=(const QuadraticExtension& b) { return *this = *this - b; }
  constexpr QuadraticExtension& operator*=(const QuadraticExtension& b) { return *this = *this * b; }

  constexpr QuadraticExtension Double() const { return {c0.Double(), c1.Double()}; }

  // Two products of F: (c0 + c1)(c0 + β·c1) - (1 + β)·c0·c1 and 2·c0·c1.
  constexpr QuadraticExtension Square() const {
    F v0 = c0 * c1;
    F r0 = (c0 + c1) * (c0 + Config::MulByNonResidue(c1)) - v0 - Config::MulByNonResidue(v0);
    return {r0, v0.Double()};
  }

  // c0 - c1·u, the image under the non-trivial automorphism over F.
  constexpr QuadraticExtension Conjugate() const { return {c0, -c1}; }

  // this·s for s in F.
  constexpr QuadraticExtension Scale(const F& s) const { return {c0 * s, c1 * s}; }

  // 1/this through the norm c0^2 - β·c1^2 in F; the inverse of 0 is 0.
  constexpr QuadraticExtension Inverse() const {
    F norm = c0.Square() - Config::MulByNonResidue(c1.Square());
    F inv = norm.Inverse();
    return {c0 * inv, -(c1 * inv)};
  }

  // this^e for an exponent of any width, least significant limb first.
  template <size_t M>
  constexpr QuadraticExtension Pow(const Limbs<M>& e) const {
    QuadraticExtension r = One();
    for (size_t i = BitLength(e); i-- > 0;) {
      r = r.Square();
      if (Bit(e, i)) r *= *this;
    }
    return r;
  }
};

}  // namespace curves
