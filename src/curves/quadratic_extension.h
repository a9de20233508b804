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
    F r1 = (a.c0 + a.c1) * (b.c0 + b.c1) - v0 - v1;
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
  // comes back is unspecified. Algorithm 9 of Adj and Rodríguez-Henríquez,
  // "Square root computation over even extension fields" (2012).
  // REQUIRES: F a prime field with p ≡ 3 (mod 4), and β = -1.
  constexpr std::optional<QuadraticExtension> Sqrt() const
    requires requires { F::kModulus; }
  {
    static_assert(F::kModulus[0] % 4 == 3, "needs p ≡ 3 (mod 4)");
    static_assert(Config::MulByNonResidue(F::One()) == -F::One(), "needs u^2 = -1");
    constexpr auto kModulus = F::kModulus;
    auto shifted = [&](uint64_t sub, int shift) {
      auto e = kModulus;
      e[0] -= sub;  // p ≡ 3 (mod 4): no borrow
      for (int i = 0; i < shift; ++i) e = ShiftRight1(e);
      return e;
    };
    const QuadraticExtension a1 = Pow(shifted(3, 2));  // a^((p-3)/4)
    const QuadraticExtension alpha = a1 * a1 * *this;  // a^((p-1)/2)
    const QuadraticExtension x0 = a1 * *this;          // a^((p+1)/4)
    QuadraticExtension x;
    if (alpha == -One()) {
      x = {-x0.c1, x0.c0};  // u·x0
    } else {
      x = (One() + alpha).Pow(shifted(1, 1)) * x0;
    }
    if (x.Square() != *this) return std::nullopt;
    return x;
  }
};

}  // namespace curves
