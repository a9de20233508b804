// QuadraticExtension<F, Config>: the field F[u]/(u^2 - β) for a quadratic
// non-residue β of F, its elements c0 + c1·u. With F a prime field and β = -1
// it is Fp2 of both pairing curves; with F = Fp6 and β = v it is Fp12.
//
// Config supplies the non-residue as a multiplication:
//   static constexpr F MulByNonResidue(const F& a);   // β·a
// and may declare `static constexpr bool kNonResidueIsMinusOne = true;` for
// β = -1, which saves additions in products and squares.
//
// Plain copyable values; every operation is constexpr. F must offer +, -,
// unary -, *, Double, Square, Inverse, IsZero, IsOne, Zero and One, as
// PrimeField and the extensions themselves do, so towers stack.
#pragma once

#include <optional>

#include "curves/limbs.h"

namespace curves {

// The Config of an extension by u^2 = -1 (Fp2 of both pairing curves), which
// takes the products' shortcuts for it.
template <class F>
struct MinusOneNonResidue {
  static constexpr bool kNonResidueIsMinusOne = true;
  static constexpr F MulByNonResidue(const F& a) { return -a; }
};

// The Config of an extension of a cubic one by w^2 = v, v its generator
// (Fp12 over Fp6 on both curves).
template <class F>
struct CubicGeneratorNonResidue {
  static constexpr F MulByNonResidue(const F& a) { return a.MulByV(); }
};

template <class F, class Config>
struct QuadraticExtension {
  using Base = F;
  F c0{}, c1{};

  static constexpr bool kMinusOne = [] {
    if constexpr (requires { Config::kNonResidueIsMinusOne; }) {
      return Config::kNonResidueIsMinusOne;
    } else {
      return false;
    }
  }();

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
    F r1;
    if constexpr (requires { F::ProductOfSums(a.c0, a.c1, b.c0, b.c1); }) {
      r1 = F::ProductOfSums(a.c0, a.c1, b.c0, b.c1) - v0 - v1;
    } else {
      r1 = (a.c0 + a.c1) * (b.c0 + b.c1) - v0 - v1;
    }
    if constexpr (kMinusOne) return {v0 - v1, r1};
    return {v0 + Config::MulByNonResidue(v1), r1};
  }
  constexpr QuadraticExtension& operator+=(const QuadraticExtension& b) { return *this = *this + b; }
  constexpr QuadraticExtension& operator-=(const QuadraticExtension& b) { return *this = *this - b; }
  constexpr QuadraticExtension& operator*=(const QuadraticExtension& b) { return *this = *this * b; }

  constexpr QuadraticExtension Double() const { return {c0.Double(), c1.Double()}; }

  // Two products of F: (c0 + c1)(c0 + β·c1) - (1 + β)·c0·c1 and 2·c0·c1.
  constexpr QuadraticExtension Square() const {
    if constexpr (kMinusOne) return {(c0 + c1) * (c0 - c1), (c0 * c1).Double()};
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

  // A square root of this, or nullopt when there is none; which of the two
  // comes back is unspecified. Through the norm, with square roots in F
  // alone (two or three exponentiations there, where a generic method takes
  // two in this field): b = b0 + b1·u squares to a when N(a) = N(b)^2,
  // b0^2 = (a0 ± sqrt(N(a)))/2 and b1 = a1/(2·b0).
  // REQUIRES: F has Sqrt (a prime field with p ≡ 3 (mod 4)).
  constexpr std::optional<QuadraticExtension> Sqrt() const
    requires requires(const F& f) { f.Sqrt(); }
  {
    if (c1.IsZero()) {
      if (auto r = c0.Sqrt()) return QuadraticExtension{*r, F::Zero()};
      // a0 = β·b1^2 when a0/β is a square.
      const F beta = Config::MulByNonResidue(F::One());
      auto r = (c0 * beta.Inverse()).Sqrt();
      if (!r) return std::nullopt;
      return QuadraticExtension{F::Zero(), *r};
    }
    auto n = (c0.Square() - Config::MulByNonResidue(c1.Square())).Sqrt();
    if (!n) return std::nullopt;
    const F half = F::One().Double().Inverse();
    auto b0 = ((c0 + *n) * half).Sqrt();
    if (!b0) b0 = ((c0 - *n) * half).Sqrt();
    if (!b0) return std::nullopt;
    QuadraticExtension b{*b0, c1 * b0->Double().Inverse()};
    if (b.Square() != *this) return std::nullopt;
    return b;
  }
};

}  // namespace curves
