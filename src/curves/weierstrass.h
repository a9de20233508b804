// Points of a short Weierstrass curve y^2 = x^3 + b (a = 0, as on every
// pairing curve here) over a field F: affine points for input and output,
// Jacobian points (x/z^2, y/z^3) for arithmetic without inversions, and
// scalar multiplication by a width-5 NAF.
//
// Curve supplies the constant:
//   static constexpr F kB;
//
// F is a PrimeField or an extension of one (G2 lives on a twist over Fp2).
// Points are plain copyable values; nothing here allocates or is constant
// time (every scalar and point is public).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "curves/limbs.h"

namespace curves {

template <class F, class Curve>
struct AffinePoint {
  F x{}, y{};
  bool infinity = false;

  static constexpr AffinePoint Infinity() { return {F::Zero(), F::Zero(), true}; }

  constexpr bool IsOnCurve() const { return infinity || y.Square() == x.Square() * x + Curve::kB; }
  constexpr AffinePoint operator-() const { return {x, -y, infinity}; }
  constexpr bool operator==(const AffinePoint& o) const {
    return infinity || o.infinity ? infinity == o.infinity : x == o.x && y == o.y;
  }
};

template <class F, class Curve>
struct JacobianPoint {
  using Affine = AffinePoint<F, Curve>;
  F x = F::One(), y = F::One(), z{};  // z = 0: the point at infinity

  static constexpr JacobianPoint Infinity() { return {}; }
  static constexpr JacobianPoint FromAffine(const Affine& p) {
    return p.infinity ? Infinity() : JacobianPoint{p.x, p.y, F::One()};
  }

  constexpr bool IsInfinity() const { return z.IsZero(); }

  // The affine form, at the cost of one inversion.
  constexpr Affine ToAffine() const {
    if (IsInfinity()) return Affine::Infinity();
    F zi = z.Inverse(), zi2 = zi.Square();
    return {x * zi2, y * zi2 * zi, false};
  }

  constexpr bool IsOnCurve() const {
    if (IsInfinity()) return true;
    F z2 = z.Square(), z6 = z2.Square() * z2;
    return y.Square() == x.Square() * x + Curve::kB * z6;
  }

  constexpr JacobianPoint operator-() const { return {x, -y, z}; }

  // Equality of the points, not of the representations.
  constexpr bool operator==(const JacobianPoint& o) const {
    if (IsInfinity() || o.IsInfinity()) return IsInfinity() == o.IsInfinity();
    F z1z1 = z.Square(), z2z2 = o.z.Square();
    return x * z2z2 == o.x * z1z1 && y * z2z2 * o.z == o.y * z1z1 * z;
  }

  // 2·this ("dbl-2009-l": 2 products, 5 squares).
  constexpr JacobianPoint Double() const {
    if (IsInfinity()) return *this;
    F a = x.Square(), b = y.Square(), c = b.Square();
    F d = ((x + b).Square() - a - c).Double();
    F e = a.Double() + a, f = e.Square();
    F x3 = f - d.Double();
    F c8 = c.Double().Double().Double();
    return {x3, e * (d - x3) - c8, (y * z).Double()};
  }

  // this + q ("add-2007-bl": 11 products, 5 squares), any inputs.
  constexpr JacobianPoint operator+(const JacobianPoint& q) const {
    if (IsInfinity()) return q;
    if (q.IsInfinity()) return *this;
    F z1z1 = z.Square(), z2z2 = q.z.Square();
    F u1 = x * z2z2, u2 = q.x * z1z1;
    F s1 = y * q.z * z2z2, s2 = q.y * z * z1z1;
    F h = u2 - u1, r = (s2 - s1).Double();
    if (h.IsZero()) return r.IsZero() ? Double() : Infinity();
    F i = h.Double().Square(), j = h * i, v = u1 * i;
    F x3 = r.Square() - j - v.Double();
    return {x3, r * (v - x3) - (s1 * j).Double(), ((z + q.z).Square() - z1z1 - z2z2) * h};
  }

  // this + q for an affine q ("madd-2007-bl": 7 products, 4 squares).
  constexpr JacobianPoint operator+(const Affine& q) const {
    if (q.infinity) return *this;
    if (IsInfinity()) return FromAffine(q);
    F z1z1 = z.Square();
    F u2 = q.x * z1z1, s2 = q.y * z * z1z1;
    F h = u2 - x, r = (s2 - y).Double();
    if (h.IsZero()) return r.IsZero() ? Double() : Infinity();
    F hh = h.Square(), i = hh.Double().Double(), j = h * i, v = x * i;
    F x3 = r.Square() - j - v.Double();
    return {x3, r * (v - x3) - (y * j).Double(), (z + h).Square() - z1z1 - hh};
  }

  constexpr JacobianPoint& operator+=(const JacobianPoint& q) { return *this = *this + q; }
  constexpr JacobianPoint& operator+=(const Affine& q) { return *this = *this + q; }
};

// out[i] = in[i].ToAffine() for all i with one inversion (Montgomery's trick).
// REQUIRES: out.size() == in.size().
template <class F, class Curve>
constexpr void BatchToAffine(std::span<const JacobianPoint<F, Curve>> in, std::span<AffinePoint<F, Curve>> out) {
  // out[i].x holds the running product of the non-zero z's before i.
  F acc = F::One();
  for (size_t i = 0; i < in.size(); ++i) {
    out[i].x = acc;
    if (!in[i].IsInfinity()) acc *= in[i].z;
  }
  F inv = acc.Inverse();
  for (size_t i = in.size(); i-- > 0;) {
    if (in[i].IsInfinity()) {
      out[i] = AffinePoint<F, Curve>::Infinity();
      continue;
    }
    F zi = inv * out[i].x;  // 1/z_i
    inv *= in[i].z;
    F zi2 = zi.Square();
    out[i] = {in[i].x * zi2, in[i].y * zi2 * zi, false};
  }
}

// The width-5 non-adjacent form of k: digits in {0, ±1, ±3, ..., ±15}, least
// significant first, any two non-zero digits at least five places apart.
// Returns the number of digits written (at most 64·M + 1).
template <size_t M>
constexpr size_t WindowNaf(const Limbs<M>& k, std::array<int8_t, 64 * M + 1>& digits) {
  Limbs<M + 1> n{};
  for (size_t i = 0; i < M; ++i) n[i] = k[i];
  size_t len = 0;
  while (!IsZero(n)) {
    int d = 0;
    if (n[0] & 1) {
      d = int(n[0] & 31);
      if (d >= 16) d -= 32;
      // n -= d, which clears the low five bits.
      Limbs<M + 1> dl{};
      dl[0] = uint64_t(d < 0 ? -d : d);
      if (d < 0) {
        Add(n, n, dl);
      } else {
        Sub(n, n, dl);
      }
    }
    digits[len++] = int8_t(d);
    n = ShiftRight1(n);
  }
  return len;
}

// The odd multiples p, 3p, ..., 15p that a width-5 NAF adds, affine for the
// cheaper addition (one inversion for all eight).
template <class F, class Curve>
constexpr std::array<AffinePoint<F, Curve>, 8> OddMultiples(const AffinePoint<F, Curve>& p) {
  using Jacobian = JacobianPoint<F, Curve>;
  std::array<Jacobian, 8> odd;
  odd[0] = Jacobian::FromAffine(p);
  Jacobian p2 = odd[0].Double();
  for (size_t i = 1; i < odd.size(); ++i) odd[i] = odd[i - 1] + p2;
  std::array<AffinePoint<F, Curve>, 8> table;
  BatchToAffine<F, Curve>(odd, table);
  return table;
}

// r += d·p for a NAF digit d, table = OddMultiples(p).
template <class F, class Curve>
constexpr void AddDigit(JacobianPoint<F, Curve>& r, const std::array<AffinePoint<F, Curve>, 8>& table, int d) {
  if (d > 0) r += table[size_t(d / 2)];
  if (d < 0) r += -table[size_t(-d / 2)];
}

// k·p for a scalar k of any width (not reduced: k may exceed the group order).
template <class F, class Curve, size_t M>
constexpr JacobianPoint<F, Curve> Multiply(const AffinePoint<F, Curve>& p, const Limbs<M>& k) {
  using Jacobian = JacobianPoint<F, Curve>;
  if (p.infinity) return Jacobian::Infinity();
  std::array<int8_t, 64 * M + 1> digits{};
  size_t len = WindowNaf(k, digits);
  const auto table = OddMultiples(p);
  Jacobian r = Jacobian::Infinity();
  for (size_t i = len; i-- > 0;) {
    r = r.Double();
    AddDigit(r, table, digits[i]);
  }
  return r;
}

}  // namespace curves
