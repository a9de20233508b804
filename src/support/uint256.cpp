#include "support/uint256.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace support {
namespace {

using u128 = unsigned __int128;

// One limb of an addition or subtraction chain (the carry in and out are 0
// or 1), so that the compiler can keep the carry in the flags.
inline unsigned char AddCarry(unsigned char c, uint64_t a, uint64_t b, uint64_t* out) {
#if defined(__x86_64__)
  unsigned long long o;
  c = _addcarry_u64(c, a, b, &o);
  *out = o;
  return c;
#else
  const u128 t = static_cast<u128>(a) + b + c;
  *out = static_cast<uint64_t>(t);
  return static_cast<unsigned char>(t >> 64);
#endif
}
inline unsigned char SubBorrow(unsigned char c, uint64_t a, uint64_t b, uint64_t* out) {
#if defined(__x86_64__)
  unsigned long long o;
  c = _subborrow_u64(c, a, b, &o);
  *out = o;
  return c;
#else
  const u128 t = static_cast<u128>(a) - b - c;
  *out = static_cast<uint64_t>(t);
  return static_cast<unsigned char>((t >> 64) != 0);
#endif
}

int SignificantLimbs(const uint64_t* x, int n) {
  while (n > 0 && x[n - 1] == 0) --n;
  return n;
}

// (hi:lo) / d and its remainder; the quotient must fit 64 bits (hi < d).
inline uint64_t Div128(uint64_t hi, uint64_t lo, uint64_t d, uint64_t* rem) {
#if defined(__x86_64__)
  uint64_t q, r;
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
  *rem = r;
  return q;
#else
  const u128 n = (static_cast<u128>(hi) << 64) | lo;
  *rem = static_cast<uint64_t>(n % d);
  return static_cast<uint64_t>(n / d);
#endif
}

// Division by a normalised divisor (top bit set) through its reciprocal,
// floor((2^128 - 1) / d) - 2^64: one hardware division per divisor, then
// each quotient digit costs two multiplications. (Möller and Granlund,
// "Improved division by invariant integers", 2011.)
inline uint64_t Reciprocal2by1(uint64_t d) {
  uint64_t unused;
  return Div128(~d, ~0ull, d, &unused);
}

// (u1:u0) / d for u1 < d, d normalised, v its reciprocal.
inline uint64_t Div2by1(uint64_t u1, uint64_t u0, uint64_t d, uint64_t v, uint64_t* rem) {
  const u128 q = static_cast<u128>(v) * u1 + ((static_cast<u128>(u1) << 64) | u0);
  uint64_t q1 = static_cast<uint64_t>(q >> 64) + 1;
  const uint64_t q0 = static_cast<uint64_t>(q);
  uint64_t r = u0 - q1 * d;
  if (r > q0) {
    --q1;
    r += d;
  }
  if (r >= d) [[unlikely]] {
    ++q1;
    r -= d;
  }
  *rem = r;
  return q1;
}

// The reciprocal of the normalised two-limb divisor (d1:d0),
// floor((2^192 - 1) / (d1:d0)) - 2^64.
inline uint64_t Reciprocal3by2(uint64_t d1, uint64_t d0) {
  uint64_t v = Reciprocal2by1(d1);
  uint64_t p = d1 * v + d0;
  if (p < d0) {
    --v;
    if (p >= d1) {
      --v;
      p -= d1;
    }
    p -= d1;
  }
  const u128 t = static_cast<u128>(v) * d0;
  const auto t1 = static_cast<uint64_t>(t >> 64), t0 = static_cast<uint64_t>(t);
  p += t1;
  if (p < t1) {
    --v;
    if (p > d1 || (p == d1 && t0 >= d0)) --v;
  }
  return v;
}

// (u2:u1:u0) / (d1:d0) for (u2:u1) < (d1:d0), the divisor normalised and v
// its reciprocal; the remainder goes to *rem.
inline uint64_t Div3by2(uint64_t u2, uint64_t u1, uint64_t u0, uint64_t d1, uint64_t d0, uint64_t v, u128* rem) {
  const u128 q = static_cast<u128>(v) * u2 + ((static_cast<u128>(u2) << 64) | u1);
  uint64_t q1 = static_cast<uint64_t>(q >> 64);
  const auto q0 = static_cast<uint64_t>(q);
  const uint64_t r1 = u1 - q1 * d1;
  const u128 d = (static_cast<u128>(d1) << 64) | d0;
  u128 r = ((static_cast<u128>(r1) << 64) | u0) - static_cast<u128>(d0) * q1 - d;
  ++q1;
  if (static_cast<uint64_t>(r >> 64) >= q0) {
    --q1;
    r += d;
  }
  if (r >= d) [[unlikely]] {
    ++q1;
    r -= d;
  }
  *rem = r;
  return q1;
}

// u[0..n) -= q * v[0..n); returns what is still to be taken from the limb
// above.
inline uint64_t SubMul(uint64_t* u, const uint64_t* v, int n, uint64_t q) {
  uint64_t borrow = 0;
#pragma GCC unroll 4
  for (int i = 0; i < n; ++i) {
    const u128 p = static_cast<u128>(q) * v[i] + borrow;
    const auto lo = static_cast<uint64_t>(p);
    borrow = static_cast<uint64_t>(p >> 64) + (u[i] < lo ? 1 : 0);
    u[i] -= lo;
  }
  return borrow;
}

// u[0..n) += v[0..n), the carry out dropped.
inline void AddBack(uint64_t* u, const uint64_t* v, int n) {
  unsigned char carry = 0;
#pragma GCC unroll 4
  for (int i = 0; i < n; ++i) carry = AddCarry(carry, u[i], v[i], &u[i]);
}

// x << s across a limb boundary: the bits of lo that move into hi's place
// (s in 0..63; zero for s = 0 without an undefined shift by 64).
inline uint64_t ShiftIn(uint64_t hi, uint64_t lo, int s) { return (hi << s) | ((lo >> 1) >> (63 - s)); }

// Long division of u (m limbs, at most 8) by v (kN limbs, v[kN-1] != 0,
// m >= kN): q gets m - kN + 1 limbs (when not null), r gets kN limbs.
// Knuth's algorithm D with each quotient digit taken from a 3-by-2 division
// by the top two divisor limbs, which is exact or one too large.
template <int kN>
void DivModBy(const uint64_t* u, int m, const uint64_t* v, uint64_t* q, uint64_t* r) {
  const int s = std::countl_zero(v[kN - 1]);
  uint64_t un[9];
  un[m] = (u[m - 1] >> 1) >> (63 - s);
  for (int i = m - 1; i > 0; --i) un[i] = ShiftIn(u[i], u[i - 1], s);
  un[0] = u[0] << s;

  if constexpr (kN == 1) {
    const uint64_t d = v[0] << s, rv = Reciprocal2by1(d);
    uint64_t rem = un[m];
    for (int i = m - 1; i >= 0; --i) {
      const uint64_t digit = Div2by1(rem, un[i], d, rv, &rem);
      if (q != nullptr) q[i] = digit;
    }
    r[0] = rem >> s;
  } else {
    uint64_t vn[kN];
#pragma GCC unroll 4
    for (int i = kN - 1; i > 0; --i) vn[i] = ShiftIn(v[i], v[i - 1], s);
    vn[0] = v[0] << s;
    const uint64_t d1 = vn[kN - 1], d0 = vn[kN - 2];
    const uint64_t rv = Reciprocal3by2(d1, d0);

    for (int j = m - kN; j >= 0; --j) {
      uint64_t* w = un + j;  // the window w[0..kN] being divided
      uint64_t digit;
      if (w[kN] == d1 && w[kN - 1] == d0) [[unlikely]] {
        // The digit is the largest one, and exact.
        digit = ~0ull;
        w[kN] -= SubMul(w, vn, kN, digit);
      } else {
        u128 top;
        digit = Div3by2(w[kN], w[kN - 1], w[kN - 2], d1, d0, rv, &top);
        const uint64_t borrow = SubMul(w, vn, kN - 2, digit);
        auto r0 = static_cast<uint64_t>(top), r1 = static_cast<uint64_t>(top >> 64);
        const bool b0 = r0 < borrow;
        r0 -= borrow;
        const bool negative = r1 < static_cast<uint64_t>(b0);
        r1 -= b0;
        w[kN - 2] = r0;
        w[kN - 1] = r1;
        w[kN] = 0;
        if (negative) [[unlikely]] {  // one too large: add the divisor back
          --digit;
          AddBack(w, vn, kN);
        }
      }
      if (q != nullptr) q[j] = digit;
    }
#pragma GCC unroll 4
    for (int i = 0; i < kN; ++i) r[i] = (un[i] >> s) | ((un[i + 1] << 1) << (63 - s));
  }
}

void DivMod(const uint64_t* u, int m, const uint64_t* v, int n, uint64_t* q, uint64_t* r) {
  switch (n) {
    case 1: return DivModBy<1>(u, m, v, q, r);
    case 2: return DivModBy<2>(u, m, v, q, r);
    case 3: return DivModBy<3>(u, m, v, q, r);
    default: return DivModBy<4>(u, m, v, q, r);
  }
}

// x (xn limbs, at most 8) mod m.
Uint256 Reduce(const uint64_t* x, int xn, const Uint256& m) {
  const int n = SignificantLimbs(m.w.data(), 4);
  if (n == 0) return {};
  const int xs = SignificantLimbs(x, xn);
  Uint256 r;
  if (xs < n) {
    std::copy(x, x + xs, r.w.begin());
    return r;
  }
  DivMod(x, xs, m.w.data(), n, nullptr, r.w.data());
  return r;
}

}  // namespace

DivResult UDivRem(const Uint256& u, const Uint256& v) {
  DivResult out;
  const int n = SignificantLimbs(v.w.data(), 4);
  if (n == 0) return out;
  const int m = SignificantLimbs(u.w.data(), 4);
  if (m < n || u < v) {
    out.rem = u;
    return out;
  }
  if (m == 1) {  // both fit 64 bits
    out.quot.w[0] = u.w[0] / v.w[0];
    out.rem.w[0] = u.w[0] % v.w[0];
    return out;
  }
  DivMod(u.w.data(), m, v.w.data(), n, out.quot.w.data(), out.rem.w.data());
  return out;
}

Uint256 SDiv(const Uint256& a, const Uint256& b) {
  if (b.IsZero()) return {};
  const bool an = a.Negative(), bn = b.Negative();
  const Uint256 q = (an ? -a : a) / (bn ? -b : b);
  return an != bn ? -q : q;
}

Uint256 SMod(const Uint256& a, const Uint256& b) {
  if (b.IsZero()) return {};
  const bool an = a.Negative();
  const Uint256 r = (an ? -a : a) % (b.Negative() ? -b : b);
  return an ? -r : r;
}

Uint256 AddMod(const Uint256& a, const Uint256& b, const Uint256& m) {
  if (m.IsZero()) return {};
  uint64_t sum[5];
  unsigned char carry = 0;
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) carry = AddCarry(carry, a.w[i], b.w[i], &sum[i]);
  sum[4] = carry;
  if (a < m && b < m) {
    // Residues already: the sum is below 2m, one subtraction of m at most.
    Uint256 d;
    unsigned char borrow = 0;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) borrow = SubBorrow(borrow, sum[i], m.w[i], &d.w[i]);
    if (carry || !borrow) return d;
    return {sum[0], sum[1], sum[2], sum[3]};
  }
  return Reduce(sum, 5, m);
}

Uint256 MulMod(const Uint256& a, const Uint256& b, const Uint256& m) {
  if (m.IsZero()) return {};
  // The whole 512-bit product, every loop of fixed length.
  uint64_t p[8] = {};
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    uint64_t carry = 0;
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      const u128 t = static_cast<u128>(a.w[i]) * b.w[j] + p[i + j] + carry;
      p[i + j] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    p[i + 4] = carry;
  }
  return Reduce(p, 8, m);
}

Uint256 Exp(Uint256 base, Uint256 exponent) {
  if (exponent.IsZero()) return Uint256(1);
  if (base.FitsUint64() && base.w[0] <= 2) {  // 0, 1 and powers of two
    if (base.w[0] < 2) return base;
    return exponent.FitsUint64() && exponent.w[0] < 256 ? Uint256(1) << static_cast<unsigned>(exponent.w[0])
                                                        : Uint256();
  }
  Uint256 result(1);
  const unsigned bits = exponent.BitLen();
  for (unsigned i = 0;; ++i) {
    if ((exponent.w[i / 64] >> (i % 64)) & 1) result *= base;
    if (i + 1 == bits) return result;
    base *= base;
  }
}

std::string Uint256::Dec() const {
  if (IsZero()) return "0";
  char buf[80];
  int pos = 80;
  Uint256 x = *this;
  const Uint256 ten19(10000000000000000000ull);
  while (!x.IsZero()) {
    DivResult d = UDivRem(x, ten19);
    uint64_t chunk = d.rem.w[0];
    x = d.quot;
    for (int i = 0; i < 19 && (chunk != 0 || !x.IsZero()); ++i) {
      buf[--pos] = static_cast<char>('0' + chunk % 10);
      chunk /= 10;
    }
  }
  return std::string(buf + pos, buf + 80);
}

std::string Uint256::Hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (IsZero()) return "0x0";
  std::string out = "0x";
  bool started = false;
  for (int i = 63; i >= 0; --i) {
    const unsigned d = (w[i / 16] >> (4 * (i % 16))) & 0xf;
    if (d != 0) started = true;
    if (started) out.push_back(kDigits[d]);
  }
  return out;
}

}  // namespace support
