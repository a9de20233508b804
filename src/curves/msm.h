// Multi-scalar multiplication Σ k_i·P_i by Pippenger's bucket method: the
// scalars are cut into windows of c bits; per window every point is added
// once into the bucket of its digit and the buckets are summed by a running
// sum, so a window costs n + 2^(c+1) additions instead of n multiplications.
//
// Scalars are big-endian unsigned integers of kScalarBytes bytes (EIP-2537
// takes them unreduced), points affine. Not constant time.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "curves/jacobian_point.h"

namespace curves {

template <size_t kScalarBytes>
using Scalar = std::array<uint8_t, kScalarBytes>;

namespace msm_detail {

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

// The window width that minimises (bits/c)·(n + 2^(c+1)).
inline unsigned WindowBits(size_t n, size_t bits) {
  unsigned best = 1;
  size_t best_cost = ~size_t(0);
  for (unsigned c = 1; c <= 16; ++c) {
    size_t cost = (bits + c - 1) / c * (n + (size_t(2) << c));
    if (cost < best_cost) best = c, best_cost = cost;
  }
  return best;
}

}  // namespace msm_detail

// REQUIRES: points.size() == scalars.size().
template <class Curve, size_t kScalarBytes>
JacobianPoint<Curve> MultiScalarMul(std::span<const AffinePoint<Curve>> points,
                                    std::span<const Scalar<kScalarBytes>> scalars) {
  using Point = JacobianPoint<Curve>;
  if (points.size() == 1) return Point(points[0]).Mul(scalars[0]);
  constexpr size_t kBits = 8 * kScalarBytes;
  const unsigned c = msm_detail::WindowBits(points.size(), kBits);
  std::vector<Point> buckets(size_t(1) << c);
  Point result;
  for (size_t window = (kBits + c - 1) / c; window-- > 0;) {
    for (unsigned i = 0; i < c; ++i) result = result.Double();
    std::fill(buckets.begin(), buckets.end(), Point());
    for (size_t i = 0; i < points.size(); ++i) {
      if (unsigned d = msm_detail::Digit(scalars[i], window * c, c); d != 0) buckets[d] += points[i];
    }
    // Σ d·bucket[d] as the sum of the running sums from the top.
    Point running, sum;
    for (size_t d = buckets.size() - 1; d > 0; --d) {
      running += buckets[d];
      sum += running;
    }
    result += sum;
  }
  return result;
}

}  // namespace curves
