#include "support/uint256.h"

#include <algorithm>

namespace support {
namespace {

using u128 = unsigned __int128;

int SignificantLimbs(const uint64_t* x, int n) {
  while (n > 0 && x[n - 1] == 0) --n;
  return n;
}

// Long division of u (m limbs) by v (n limbs, v[n-1] != 0, m >= n): q gets
// m - n + 1 limbs, r gets n limbs. Knuth's algorithm D on 64-bit digits.
void DivMod(const uint64_t* u, int m, const uint64_t* v, int n, uint64_t* q, uint64_t* r) {
  if (n == 1) {
    uint64_t rem = 0;
    for (int i = m - 1; i >= 0; --i) {
      const u128 num = (static_cast<u128>(rem) << 64) | u[i];
      q[i] = static_cast<uint64_t>(num / v[0]);
      rem = static_cast<uint64_t>(num % v[0]);
    }
    r[0] = rem;
    return;
  }
  const int s = std::countl_zero(v[n - 1]);
  uint64_t vn[8], un[9];
  for (int i = n - 1; i > 0; --i) vn[i] = (v[i] << s) | (s ? v[i - 1] >> (64 - s) : 0);
  vn[0] = v[0] << s;
  un[m] = s ? u[m - 1] >> (64 - s) : 0;
  for (int i = m - 1; i > 0; --i) un[i] = (u[i] << s) | (s ? u[i - 1] >> (64 - s) : 0);
  un[0] = u[0] << s;

  for (int j = m - n; j >= 0; --j) {
    const u128 num = (static_cast<u128>(un[j + n]) << 64) | un[j + n - 1];
    u128 qhat = num / vn[n - 1];
    u128 rhat = num % vn[n - 1];
    while ((qhat >> 64) != 0 ||
           qhat * vn[n - 2] > ((rhat << 64) | un[j + n - 2])) {
      --qhat;
      rhat += vn[n - 1];
      if ((rhat >> 64) != 0) break;
    }
    // un[j..j+n] -= qhat * vn
    uint64_t borrow = 0, carry = 0;
    for (int i = 0; i < n; ++i) {
      const u128 p = qhat * vn[i] + carry;
      carry = static_cast<uint64_t>(p >> 64);
      const uint64_t lo = static_cast<uint64_t>(p);
      const uint64_t t = un[i + j] - lo - borrow;
      borrow = (un[i + j] < lo || un[i + j] - lo < borrow) ? 1 : 0;
      un[i + j] = t;
    }
    const uint64_t t = un[j + n] - carry - borrow;
    const bool negative = un[j + n] < carry || un[j + n] - carry < borrow;
    un[j + n] = t;
    q[j] = static_cast<uint64_t>(qhat);
    if (negative) {  // qhat was one too large: add v back
      --q[j];
      uint64_t c = 0;
      for (int i = 0; i < n; ++i) {
        const u128 sum = static_cast<u128>(un[i + j]) + vn[i] + c;
        un[i + j] = static_cast<uint64_t>(sum);
        c = static_cast<uint64_t>(sum >> 64);
      }
      un[j + n] += c;
    }
  }
  for (int i = 0; i < n; ++i) r[i] = (un[i] >> s) | (s ? un[i + 1] << (64 - s) : 0);
}

// x (xn limbs) mod m, for up to 8 limbs of x.
Uint256 Reduce(const uint64_t* x, int xn, const Uint256& m) {
  const int n = SignificantLimbs(m.w.data(), 4);
  if (n == 0) return {};
  const int xs = SignificantLimbs(x, xn);
  Uint256 r;
  if (xs < n) {
    std::copy(x, x + xs, r.w.begin());
    return r;
  }
  uint64_t q[9];
  DivMod(x, xs, m.w.data(), n, q, r.w.data());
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
  uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 t = static_cast<u128>(a.w[i]) + b.w[i] + carry;
    sum[i] = static_cast<uint64_t>(t);
    carry = static_cast<uint64_t>(t >> 64);
  }
  sum[4] = carry;
  return Reduce(sum, 5, m);
}

Uint256 MulMod(const Uint256& a, const Uint256& b, const Uint256& m) {
  if (m.IsZero()) return {};
  uint64_t p[8] = {};
  for (int i = 0; i < 4; ++i) {
    uint64_t carry = 0;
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
  Uint256 result(1);
  const unsigned bits = exponent.BitLen();
  for (unsigned i = 0; i < bits; ++i) {
    if ((exponent.w[i / 64] >> (i % 64)) & 1) result *= base;
    base *= base;
  }
  return result;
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
