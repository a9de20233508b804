// Multi-scalar multiplication Σ k_i·P_i for the MSM contracts.
//
// Up to kStrausMaxPoints points it interleaves the width-5 NAFs of all the
// scalars over one chain of doublings (Straus), with every point's odd
// multiples made affine by one shared inversion: per point about 43 mixed
// additions and a table of 8. Beyond that Pippenger's bucket method wins,
// whose additions per point shrink with the window as the point count grows.
//
// Scalars are big-endian unsigned integers of kScalarBytes bytes (EIP-2537
// takes them unreduced), points affine. Not constant time.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "curves/limbs.h"
#include "curves/weierstrass.h"

namespace curves {

template <size_t kScalarBytes>
using Scalar = std::array<uint8_t, kScalarBytes>;

namespace msm_detail {

inline constexpr size_t kStrausMaxPoints = 1024;

template <size_t kScalarBytes>
Limbs<kScalarBytes / 8> ToLimbs(const Scalar<kScalarBytes>& k) {
  return LimbsFromBytes<kScalarBytes / 8>(std::span<const uint8_t, kScalarBytes>(k));
}

// The c-bit digit of a big-endian scalar that starts at bit `bit` (0 is the
// least significant).
template <size_t kScalarBytes>
unsigned Digit(const Scalar<kScalarBytes>& k, size_t bit, unsigned c) {
  unsigned d = 0;
  for (unsigned j = 0; j < c && bit + j < 8 * kScalarBytes; ++j) {
    size_t b = bit + j;
    d |= unsigned((k[kScalarBytes - 1 - b / 8] >> (b % 8)) & 1) << j;
  }
  return d;
}

// The window width that minimises (bits/c)·(n mixed additions + 2^c running
// sums of two full additions each).
inline unsigned WindowBits(size_t n, size_t bits) {
  unsigned best = 1;
  double best_cost = 1e300;
  for (unsigned c = 1; c <= 20; ++c) {
    double cost = double((bits + c - 1) / c) * (double(n) + 3.0 * double(size_t(1) << c));
    if (cost < best_cost) best = c, best_cost = cost;
  }
  return best;
}

template <class F, class Curve, size_t kScalarBytes>
JacobianPoint<F, Curve> Straus(std::span<const AffinePoint<F, Curve>> points,
                               std::span<const Scalar<kScalarBytes>> scalars) {
  using Point = JacobianPoint<F, Curve>;
  using Affine = AffinePoint<F, Curve>;
  constexpr size_t kM = kScalarBytes / 8, kDigits = 64 * kM + 1, kOdd = 8;
  const size_t n = points.size();
  std::vector<std::array<int8_t, kDigits>> digits(n);
  std::vector<Point> odd(n * kOdd);
  size_t len = 0;
  for (size_t i = 0; i < n; ++i) {
    len = std::max(len, WindowNaf(ToLimbs(scalars[i]), digits[i]));
    Point* t = &odd[i * kOdd];
    t[0] = Point::FromAffine(points[i]);
    Point twice = t[0].Double();
    for (size_t j = 1; j < kOdd; ++j) t[j] = t[j - 1] + twice;
  }
  std::vector<Affine> table(n * kOdd);
  BatchToAffine<F, Curve>(odd, table);
  Point r = Point::Infinity();
  for (size_t d = len; d-- > 0;) {
    r = r.Double();
    for (size_t i = 0; i < n; ++i) {
      if (d >= kDigits) continue;
      int v = digits[i][d];
      if (v > 0) r += table[i * kOdd + size_t(v / 2)];
      if (v < 0) r += -table[i * kOdd + size_t(-v / 2)];
    }
  }
  return r;
}

template <class F, class Curve, size_t kScalarBytes>
JacobianPoint<F, Curve> Pippenger(std::span<const AffinePoint<F, Curve>> points,
                                  std::span<const Scalar<kScalarBytes>> scalars) {
  using Point = JacobianPoint<F, Curve>;
  constexpr size_t kBits = 8 * kScalarBytes;
  const unsigned c = WindowBits(points.size(), kBits);
  std::vector<Point> buckets(size_t(1) << c);
  Point result = Point::Infinity();
  for (size_t window = (kBits + c - 1) / c; window-- > 0;) {
    for (unsigned i = 0; i < c; ++i) result = result.Double();
    std::fill(buckets.begin(), buckets.end(), Point::Infinity());
    for (size_t i = 0; i < points.size(); ++i) {
      if (unsigned d = Digit(scalars[i], window * c, c); d != 0) buckets[d] += points[i];
    }
    // Σ d·bucket[d] as the sum of the running sums from the top.
    Point running = Point::Infinity(), sum = Point::Infinity();
    for (size_t d = buckets.size() - 1; d > 0; --d) {
      running += buckets[d];
      sum += running;
    }
    result += sum;
  }
  return result;
}

}  // namespace msm_detail

// REQUIRES: points.size() == scalars.size().
template <class F, class Curve, size_t kScalarBytes>
JacobianPoint<F, Curve> MultiScalarMul(std::span<const AffinePoint<F, Curve>> points,
                                       std::span<const Scalar<kScalarBytes>> scalars) {
  if (points.size() == 1) return Multiply(points[0], msm_detail::ToLimbs(scalars[0]));
  if (points.size() <= msm_detail::kStrausMaxPoints) return msm_detail::Straus<F, Curve, kScalarBytes>(points, scalars);
  return msm_detail::Pippenger<F, Curve, kScalarBytes>(points, scalars);
}

}  // namespace curves
