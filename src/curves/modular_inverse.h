// Modular inversion by an odd modulus with Bernstein and Yang's "safegcd"
// divsteps (https://eprint.iacr.org/2019/266), in the variable-time form:
// batches of 62 divsteps are computed on the low 64 bits alone, then applied
// to the full numbers as a 2x2 matrix. A 256-bit inverse takes about ten
// batches, several times faster than a Fermat exponentiation; the running time
// depends on the input, which is public everywhere this is used.
#pragma once

#include <cstdint>

#include "curves/limbs.h"

namespace curves {

namespace modinv_detail {

using int128 = __int128;
inline constexpr uint64_t kMask62 = ~uint64_t(0) >> 2;

// Numbers as limbs of 62 bits, the top one signed, wide enough for a signed
// value of the modulus' width.
template <size_t N>
inline constexpr size_t kSignedLimbs = 64 * N / 62 + 1;

template <size_t N>
using Signed62 = std::array<int64_t, kSignedLimbs<N>>;

// The transition matrix of a batch: 2^62 · [f', g'] = [[u, v], [q, r]] · [f, g].
struct Transition {
  int64_t u, v, q, r;
};

template <size_t N>
constexpr Signed62<N> ToSigned62(const Limbs<N>& a) {
  Signed62<N> r{};
  for (size_t i = 0; i < kSignedLimbs<N>; ++i) {
    size_t bit = 62 * i;
    uint64_t v = 0;
    if (bit / 64 < N) v = a[bit / 64] >> (bit % 64);
    if (bit % 64 > 2 && bit / 64 + 1 < N) v |= a[bit / 64 + 1] << (64 - bit % 64);
    r[i] = int64_t(v & kMask62);
  }
  return r;
}

// REQUIRES: 0 <= a < 2^(64·N), every limb below the top one in [0, 2^62).
template <size_t N>
constexpr Limbs<N> FromSigned62(const Signed62<N>& a) {
  Limbs<N> r{};
  for (size_t i = 0; i < kSignedLimbs<N>; ++i) {
    size_t bit = 62 * i;
    uint64_t v = uint64_t(a[i]);
    if (bit / 64 < N) r[bit / 64] |= v << (bit % 64);
    if (bit % 64 > 2 && bit / 64 + 1 < N) r[bit / 64 + 1] |= v >> (64 - bit % 64);
  }
  return r;
}

// 62 divsteps on the low bits of f (odd) and g. eta is minus the divstep
// delta; returns its new value.
constexpr int64_t DivSteps62(int64_t eta, uint64_t f, uint64_t g, Transition& t) {
  uint64_t u = 1, v = 0, q = 0, r = 1;
  int i = 62;
  for (;;) {
    // Trailing zeros of g are divsteps that only halve g; a sentinel bit stops
    // the count at the batch's end.
    int zeros = __builtin_ctzll(g | (~uint64_t(0) << i));
    g >>= zeros;
    u <<= zeros;
    v <<= zeros;
    eta -= zeros;
    i -= zeros;
    if (i == 0) break;
    // f and g are odd here.
    int limit;
    uint64_t w;
    if (eta < 0) {
      uint64_t tmp;
      eta = -eta;
      tmp = f, f = g, g = -tmp;
      tmp = u, u = q, q = -tmp;
      tmp = v, v = r, r = -tmp;
      // Cancel up to 6 low bits of g at once, no more than eta + 1 (the sign
      // of eta flips there) and no more than the batch has left.
      limit = int(eta) + 1 > i ? i : int(eta) + 1;
      uint64_t m = (~uint64_t(0) >> (64 - limit)) & 63;
      w = (f * g * (f * f - 2)) & m;  // -g/f mod 2^6
    } else {
      limit = int(eta) + 1 > i ? i : int(eta) + 1;
      uint64_t m = (~uint64_t(0) >> (64 - limit)) & 15;
      w = f + (((f + 1) & 4) << 1);  // 1/f mod 2^4
      w = (-w * g) & m;
    }
    g += f * w;
    q += u * w;
    r += v * w;
  }
  t = {int64_t(u), int64_t(v), int64_t(q), int64_t(r)};
  return eta;
}

// [f, g] = t · [f, g] / 2^62 (exact).
template <size_t N>
constexpr void UpdateFG(Signed62<N>& f, Signed62<N>& g, const Transition& t) {
  constexpr size_t L = kSignedLimbs<N>;
  int128 cf = int128(t.u) * f[0] + int128(t.v) * g[0];
  int128 cg = int128(t.q) * f[0] + int128(t.r) * g[0];
  cf >>= 62;
  cg >>= 62;
  for (size_t i = 1; i < L; ++i) {
    cf += int128(t.u) * f[i] + int128(t.v) * g[i];
    cg += int128(t.q) * f[i] + int128(t.r) * g[i];
    f[i - 1] = int64_t(uint64_t(cf) & kMask62);
    g[i - 1] = int64_t(uint64_t(cg) & kMask62);
    cf >>= 62;
    cg >>= 62;
  }
  f[L - 1] = int64_t(cf);
  g[L - 1] = int64_t(cg);
}

// [d, e] = t · [d, e] / 2^62 mod m, kept within (-2m, m): the division is made
// exact by adding the multiple of m that clears the low 62 bits.
template <size_t N>
constexpr void UpdateDE(Signed62<N>& d, Signed62<N>& e, const Transition& t, const Signed62<N>& m,
                        uint64_t m_inv62) {
  constexpr size_t L = kSignedLimbs<N>;
  int64_t sd = d[L - 1] >> 63, se = e[L - 1] >> 63;
  int64_t md = (t.u & sd) + (t.v & se);
  int64_t me = (t.q & sd) + (t.r & se);
  int128 cd = int128(t.u) * d[0] + int128(t.v) * e[0];
  int128 ce = int128(t.q) * d[0] + int128(t.r) * e[0];
  md -= int64_t((m_inv62 * uint64_t(cd) + uint64_t(md)) & kMask62);
  me -= int64_t((m_inv62 * uint64_t(ce) + uint64_t(me)) & kMask62);
  cd += int128(m[0]) * md;
  ce += int128(m[0]) * me;
  cd >>= 62;
  ce >>= 62;
  for (size_t i = 1; i < L; ++i) {
    cd += int128(t.u) * d[i] + int128(t.v) * e[i] + int128(m[i]) * md;
    ce += int128(t.q) * d[i] + int128(t.r) * e[i] + int128(m[i]) * me;
    d[i - 1] = int64_t(uint64_t(cd) & kMask62);
    e[i - 1] = int64_t(uint64_t(ce) & kMask62);
    cd >>= 62;
    ce >>= 62;
  }
  d[L - 1] = int64_t(cd);
  e[L - 1] = int64_t(ce);
}

template <size_t N>
constexpr bool IsZero62(const Signed62<N>& a) {
  int64_t acc = 0;
  for (int64_t l : a) acc |= l;
  return acc == 0;
}

// a = -a, limbs kept in [0, 2^62) below the top.
template <size_t N>
constexpr void Negate62(Signed62<N>& a) {
  int64_t carry = 0;
  for (size_t i = 0; i + 1 < kSignedLimbs<N>; ++i) {
    int64_t v = -a[i] + carry;
    a[i] = int64_t(uint64_t(v) & kMask62);
    carry = v >> 62;
  }
  a[kSignedLimbs<N> - 1] = -a[kSignedLimbs<N> - 1] + carry;
}

// a += sign · m, limbs kept in [0, 2^62) below the top.
template <size_t N>
constexpr void AddMultiple62(Signed62<N>& a, const Signed62<N>& m, int64_t sign) {
  int64_t carry = 0;
  for (size_t i = 0; i + 1 < kSignedLimbs<N>; ++i) {
    int64_t v = a[i] + sign * m[i] + carry;
    a[i] = int64_t(uint64_t(v) & kMask62);
    carry = v >> 62;
  }
  a[kSignedLimbs<N> - 1] += sign * m[kSignedLimbs<N> - 1] + carry;
}

template <size_t N>
constexpr bool Negative62(const Signed62<N>& a) {
  return a[kSignedLimbs<N> - 1] < 0;
}

// a >= m, both non-negative and normalised.
template <size_t N>
constexpr bool AtLeast62(const Signed62<N>& a, const Signed62<N>& m) {
  for (size_t i = kSignedLimbs<N>; i-- > 0;) {
    if (a[i] != m[i]) return a[i] > m[i];
  }
  return true;
}

}  // namespace modinv_detail

// m^-1 mod 2^62 for an odd m, the constant InverseModOdd needs.
constexpr uint64_t InverseMod2Pow62(uint64_t m0) {
  uint64_t x = m0;  // correct to 3 bits for an odd m0; each Newton step doubles that
  for (int i = 0; i < 5; ++i) x *= 2 - m0 * x;
  return x & modinv_detail::kMask62;
}

// x^-1 mod m, and 0 for x = 0. m_inv62 is InverseMod2Pow62(m[0]).
// REQUIRES: m odd, x < m, gcd(x, m) = 1 (m prime), m < 2^(64·N - 1).
template <size_t N>
constexpr Limbs<N> InverseModOdd(const Limbs<N>& x, const Limbs<N>& m, uint64_t m_inv62) {
  using namespace modinv_detail;
  const Signed62<N> m62 = ToSigned62(m);
  Signed62<N> d{}, e{}, f = m62, g = ToSigned62(x);
  e[0] = 1;
  int64_t eta = -1;
  // f ≡ d·x and g ≡ e·x (mod m) throughout; g reaches 0 with f = ±gcd = ±1.
  while (!IsZero62<N>(g)) {
    Transition t{};
    eta = DivSteps62(eta, uint64_t(f[0]) | (uint64_t(f[1]) << 62), uint64_t(g[0]) | (uint64_t(g[1]) << 62), t);
    UpdateFG<N>(f, g, t);
    UpdateDE<N>(d, e, t, m62, m_inv62);
  }
  // d is within (-2m, m); bring ±d into [0, m).
  if (Negative62<N>(f)) Negate62<N>(d);
  while (Negative62<N>(d)) AddMultiple62<N>(d, m62, 1);
  while (AtLeast62<N>(d, m62)) AddMultiple62<N>(d, m62, -1);
  return FromSigned62<N>(d);
}

}  // namespace curves
