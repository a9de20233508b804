// Points of a short Weierstrass curve y^2 = x^3 + b (the a = 0 curves of both
// pairing families, over Fp or over an extension for the twists), in affine
// form and in Jacobian coordinates (X, Y, Z) for x = X/Z^2, y = Y/Z^3.
//
// Curve supplies the field and the coefficient:
//   using Field = ...;                  // Fp, Fp2, ...
//   static constexpr Field kB = ...;    // b
//
// Plain copyable values; not constant time (public inputs only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace curves {

template <class Curve>
struct AffinePoint {
  using CurveType = Curve;
  using Field = typename Curve::Field;
  Field x{}, y{};
  bool infinity = true;

  static constexpr AffinePoint Infinity() { return {}; }
  static constexpr AffinePoint At(const Field& x, const Field& y) { return {x, y, false}; }

  // Whether the point satisfies the curve equation (the point at infinity
  // does).
  constexpr bool IsOnCurve() const { return infinity || y.Square() == x.Square() * x + Curve::kB; }

  constexpr AffinePoint operator-() const { return infinity ? *this : AffinePoint{x, -y, false}; }
  constexpr bool operator==(const AffinePoint& o) const {
    return infinity == o.infinity && (infinity || (x == o.x && y == o.y));
  }
};

template <class Curve>
class JacobianPoint {
 public:
  using Field = typename Curve::Field;
  using Affine = AffinePoint<Curve>;

  constexpr JacobianPoint() = default;  // the point at infinity
  constexpr JacobianPoint(const Affine& a)
      : x_(a.x), y_(a.y), z_(a.infinity ? Field::Zero() : Field::One()) {}
  constexpr JacobianPoint(const Field& x, const Field& y, const Field& z) : x_(x), y_(y), z_(z) {}

  static constexpr JacobianPoint Infinity() { return {}; }

  constexpr bool IsInfinity() const { return z_.IsZero(); }
  constexpr const Field& X() const { return x_; }
  constexpr const Field& Y() const { return y_; }
  constexpr const Field& Z() const { return z_; }

  // One inversion.
  constexpr Affine ToAffine() const {
    if (IsInfinity()) return Affine::Infinity();
    Field zi = z_.Inverse(), zi2 = zi.Square();
    return Affine::At(x_ * zi2, y_ * zi2 * zi);
  }

  // Whether the two represent the same point (no inversion).
  constexpr bool operator==(const JacobianPoint& o) const {
    if (IsInfinity() || o.IsInfinity()) return IsInfinity() && o.IsInfinity();
    Field z1z1 = z_.Square(), z2z2 = o.z_.Square();
    return x_ * z2z2 == o.x_ * z1z1 && y_ * z2z2 * o.z_ == o.y_ * z1z1 * z_;
  }

  constexpr JacobianPoint operator-() const { return {x_, -y_, z_}; }

  // 2·this: "dbl-2009-l" of the Explicit-Formulas Database, 2M + 5S.
  constexpr JacobianPoint Double() const {
    Field a = x_.Square(), b = y_.Square(), c = b.Square();
    Field d = ((x_ + b).Square() - a - c).Double();
    Field e = a.Double() + a, f = e.Square();
    Field x3 = f - d.Double();
    Field c8 = c.Double().Double().Double();
    return {x3, e * (d - x3) - c8, (y_ * z_).Double()};
  }

  // this + o: "add-2007-bl", 11M + 5S; equal and opposite points handled.
  constexpr JacobianPoint operator+(const JacobianPoint& o) const {
    if (IsInfinity()) return o;
    if (o.IsInfinity()) return *this;
    Field z1z1 = z_.Square(), z2z2 = o.z_.Square();
    Field u1 = x_ * z2z2, u2 = o.x_ * z1z1;
    Field s1 = y_ * o.z_ * z2z2, s2 = o.y_ * z_ * z1z1;
    Field h = u2 - u1, r = (s2 - s1).Double();
    if (h.IsZero()) return r.IsZero() ? Double() : Infinity();
    Field i = h.Double().Square(), j = h * i, v = u1 * i;
    Field x3 = r.Square() - j - v.Double();
    return {x3, r * (v - x3) - (s1 * j).Double(), ((z_ + o.z_).Square() - z1z1 - z2z2) * h};
  }

  // this + a for an affine a: "madd-2007-bl", 7M + 4S.
  constexpr JacobianPoint operator+(const Affine& a) const {
    if (a.infinity) return *this;
    if (IsInfinity()) return JacobianPoint(a);
    Field z1z1 = z_.Square();
    Field u2 = a.x * z1z1, s2 = a.y * z_ * z1z1;
    Field h = u2 - x_, r = (s2 - y_).Double();
    if (h.IsZero()) return r.IsZero() ? Double() : Infinity();
    Field hh = h.Square(), i = hh.Double().Double(), j = h * i, v = x_ * i;
    Field x3 = r.Square() - j - v.Double();
    return {x3, r * (v - x3) - (y_ * j).Double(), (z_ + h).Square() - z1z1 - hh};
  }

  constexpr JacobianPoint operator-(const JacobianPoint& o) const { return *this + (-o); }
  constexpr JacobianPoint& operator+=(const JacobianPoint& o) { return *this = *this + o; }
  constexpr JacobianPoint& operator+=(const Affine& a) { return *this = *this + a; }

  // k·this for a big-endian unsigned integer k of any length, by a fixed
  // window of four bits: 4 doublings and at most one addition per digit.
  constexpr JacobianPoint Mul(std::span<const uint8_t> k) const {
    JacobianPoint table[16];
    table[1] = *this;
    for (int i = 2; i < 16; ++i) table[i] = i % 2 == 0 ? table[i / 2].Double() : table[i - 1] + *this;
    JacobianPoint r;
    for (uint8_t byte : k) {
      for (int shift = 4; shift >= 0; shift -= 4) {
        if (!r.IsInfinity()) r = r.Double().Double().Double().Double();
        if (unsigned d = (byte >> shift) & 15; d != 0) r += table[d];
      }
    }
    return r;
  }

  // k·this for a small k (the curve parameters of the endomorphism checks).
  constexpr JacobianPoint MulU64(uint64_t k) const {
    if (k == 0) return {};
    JacobianPoint r = *this;
    for (int i = 62 - __builtin_clzll(k); i >= 0; --i) {
      r = r.Double();
      if ((k >> i) & 1) r += *this;
    }
    return r;
  }

 private:
  Field x_{}, y_{}, z_{};
};

// The affine forms of n points with one inversion (Montgomery's trick) in
// place of n. out must hold as many points as in.
// REQUIRES: out.size() >= in.size().
template <class Curve>
void BatchToAffine(std::span<const JacobianPoint<Curve>> in, std::span<AffinePoint<Curve>> out) {
  using Field = typename Curve::Field;
  // out[i].x holds the product of the non-zero Z before i while going up.
  Field acc = Field::One();
  for (size_t i = 0; i < in.size(); ++i) {
    out[i].x = acc;
    if (!in[i].IsInfinity()) acc *= in[i].Z();
  }
  Field inv = acc.Inverse();
  for (size_t i = in.size(); i-- > 0;) {
    if (in[i].IsInfinity()) {
      out[i] = AffinePoint<Curve>::Infinity();
      continue;
    }
    Field zi = inv * out[i].x;  // 1/Z_i
    inv *= in[i].Z();
    Field zi2 = zi.Square();
    out[i] = AffinePoint<Curve>::At(in[i].X() * zi2, in[i].Y() * zi2 * zi);
  }
}

}  // namespace curves
