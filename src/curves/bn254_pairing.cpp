#include "curves/bn254_pairing.h"

#include "curves/bn254_frobenius.h"

#include <array>
#include <vector>

namespace curves::bn254 {
namespace {

using namespace frobenius;

// The coefficient of w^i lives at c0.c(i/2) for even i and c1.c(i/2) for odd.
template <class Map>
Fp12 MapCoefficients(const Fp12& f, Map map) {
  return {{map(f.c0.c0, 0), map(f.c0.c1, 2), map(f.c0.c2, 4)}, {map(f.c1.c0, 1), map(f.c1.c1, 3), map(f.c1.c2, 5)}};
}

// The digits of 6u + 2 in non-adjacent form, least significant first.
constexpr std::array<int8_t, 66> NafOf6UPlus2() {
  std::array<int8_t, 66> d{};
  uint128 n = uint128(kU) * 6 + 2;
  for (size_t i = 0; n != 0; ++i, n >>= 1) {
    if (n & 1) {
      d[i] = int8_t(2 - int(n & 3));
      n -= uint128(__int128(d[i]));
    }
  }
  return d;
}

constexpr std::array<int8_t, 66> kLoopNaf = NafOf6UPlus2();

// A line through points of the twist, evaluated at p: yp + b·w + c·w^3.
struct Line {
  Fp2 b, c;
};

// The line with slope lambda through t, at p (xp, yp): untwisted, t is
// (xt·w^2, yt·w^3) and the slope lambda·w, so the line is
// yp - lambda·xp·w + (lambda·xt - yt)·w^3.
Line LineAt(const Fp2& lambda, const G2Affine& t, const G1Affine& p) {
  return {-lambda.Scale(p.x), lambda * t.x - t.y};
}

// (x0 + x1·v + x2·v^2)(b + c·v): five products of Fp2.
Fp6 MulBy01(const Fp6& x, const Fp2& b, const Fp2& c) {
  Fp2 v0 = x.c0 * b, v1 = x.c1 * c;
  return {v0 + Fp6Config::MulByNonResidue(x.c2 * c), (x.c0 + x.c1) * (b + c) - v0 - v1, v1 + x.c2 * b};
}

// f·(yp + b·w + c·w^3), with w^3 = v·w: the line has c0 = yp, c1 = b + c·v.
Fp12 MulByLine(const Fp12& f, const Fp& yp, const Line& l) {
  Fp6 t0{f.c0.c0.Scale(yp), f.c0.c1.Scale(yp), f.c0.c2.Scale(yp)};
  Fp6 t1 = MulBy01(f.c1, l.b, l.c);
  Fp6 c1 = MulBy01(f.c0 + f.c1, l.b + Fp2{yp, Fp::Zero()}, l.c) - t0 - t1;
  return {t0 + t1.MulByV(), c1};
}

// The pairs of a Miller loop with the running point t = [k]q.
struct LoopPair {
  G1Affine p;
  G2Affine q, t;
};

// In place: denominators d_i become 1/d_i, with one inversion for all.
void BatchInvert(std::vector<Fp2>& d, std::vector<Fp2>& scratch) {
  scratch.resize(d.size());
  Fp2 acc = Fp2::One();
  for (size_t i = 0; i < d.size(); ++i) {
    scratch[i] = acc;
    acc *= d[i];
  }
  Fp2 inv = acc.Inverse();
  for (size_t i = d.size(); i-- > 0;) {
    Fp2 di = inv * scratch[i];
    inv *= d[i];
    d[i] = di;
  }
}

// t = 2t for every pair, and f times each tangent line at p. The tangent's
// slope is 3xt^2 / 2yt; yt is never 0 (t has odd order).
void DoublingStep(std::vector<LoopPair>& pairs, Fp12& f, std::vector<Fp2>& d, std::vector<Fp2>& scratch) {
  d.resize(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) d[i] = pairs[i].t.y.Double();
  BatchInvert(d, scratch);
  for (size_t i = 0; i < pairs.size(); ++i) {
    G2Affine& t = pairs[i].t;
    Fp2 xx = t.x.Square();
    Fp2 lambda = (xx.Double() + xx) * d[i];
    f = MulByLine(f, pairs[i].p.y, LineAt(lambda, t, pairs[i].p));
    Fp2 x3 = lambda.Square() - t.x.Double();
    t.y = lambda * (t.x - x3) - t.y;
    t.x = x3;
  }
}

// t = t + a_i for every pair, and f times each line through t and a_i at p.
// t is never ±a_i: t = [k]q and a_i = ±[m]q for fixed k ≢ ±m (mod r).
template <class Addend>
void AdditionStep(std::vector<LoopPair>& pairs, Addend addend, Fp12& f, std::vector<Fp2>& d,
                  std::vector<Fp2>& scratch) {
  d.resize(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) d[i] = addend(pairs[i]).x - pairs[i].t.x;
  BatchInvert(d, scratch);
  for (size_t i = 0; i < pairs.size(); ++i) {
    G2Affine& t = pairs[i].t;
    G2Affine a = addend(pairs[i]);
    Fp2 lambda = (a.y - t.y) * d[i];
    f = MulByLine(f, pairs[i].p.y, LineAt(lambda, t, pairs[i].p));
    Fp2 x3 = lambda.Square() - t.x - a.x;
    t.y = lambda * (t.x - x3) - t.y;
    t.x = x3;
  }
}

// Fp4 = Fp2[s]/(s^2 - ξ) with s = w^3, the ring Granger and Scott square in.
struct Fp4 {
  Fp2 x, y;  // x + y·s
};

Fp4 SquareFp4(const Fp4& a) {
  Fp2 xx = a.x.Square(), yy = a.y.Square();
  return {xx + Fp6Config::MulByNonResidue(yy), (a.x + a.y).Square() - xx - yy};
}

// f^e in the cyclotomic subgroup, by the NAF of e (inverses are conjugates).
Fp12 CyclotomicPow(const Fp12& f, uint64_t e) {
  std::array<int8_t, 66> naf{};
  size_t len = 0;
  for (uint128 n = e; n != 0; n >>= 1, ++len) {
    if (n & 1) {
      naf[len] = int8_t(2 - int(n & 3));
      n -= uint128(__int128(naf[len]));
    }
  }
  Fp12 fi = f.Conjugate();
  Fp12 r = Fp12::One();
  for (size_t i = len; i-- > 0;) {
    r = CyclotomicSquare(r);
    if (naf[i] > 0) r *= f;
    if (naf[i] < 0) r *= fi;
  }
  return r;
}

}  // namespace

Fp12 CyclotomicSquare(const Fp12& f) {
  // f = A0 + A1·w + A2·w^2 over Fp4, with A0 = (w^0, w^3), A1 = (w^1, w^4),
  // A2 = (w^2, w^5) coefficients. For f in the cyclotomic subgroup,
  // f^2 = (3A0^2 - 2·conj A0) + (3s·A2^2 + 2·conj A1)·w + (3A1^2 - 2·conj A2)·w^2.
  Fp4 a0{f.c0.c0, f.c1.c1}, a1{f.c1.c0, f.c0.c2}, a2{f.c0.c1, f.c1.c2};
  Fp4 s0 = SquareFp4(a0), s1 = SquareFp4(a1), s2 = SquareFp4(a2);
  auto three = [](const Fp2& v) { return v.Double() + v; };
  // 3·s·A2^2 = 3·(ξ·y + x·s) for A2^2 = x + y·s.
  Fp4 s2s{Fp6Config::MulByNonResidue(s2.y), s2.x};
  Fp2 r0x = three(s0.x) - a0.x.Double(), r0y = three(s0.y) + a0.y.Double();
  Fp2 r1x = three(s2s.x) + a1.x.Double(), r1y = three(s2s.y) - a1.y.Double();
  Fp2 r2x = three(s1.x) - a2.x.Double(), r2y = three(s1.y) + a2.y.Double();
  return {{r0x, r2x, r1y}, {r1x, r0y, r2y}};
}

Fp12 Frobenius(const Fp12& f, int k) {
  switch (k) {
    case 1: return MapCoefficients(f, [](const Fp2& c, int i) { return c.Conjugate() * kGamma1[size_t(i)]; });
    case 2: return MapCoefficients(f, [](const Fp2& c, int i) { return c.Scale(kGamma2[size_t(i)].c0); });
    default: return MapCoefficients(f, [](const Fp2& c, int i) { return c.Conjugate() * kGamma3[size_t(i)]; });
  }
}

Fp12 MillerLoop(std::span<const G1Affine> p, std::span<const G2Affine> q) {
  std::vector<LoopPair> pairs;
  pairs.reserve(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    if (!p[i].infinity && !q[i].infinity) pairs.push_back({p[i], q[i], q[i]});
  }
  Fp12 f = Fp12::One();
  if (pairs.empty()) return f;
  std::vector<Fp2> d, scratch;
  size_t top = kLoopNaf.size() - 1;
  while (kLoopNaf[top] == 0) --top;
  for (size_t i = top; i-- > 0;) {
    if (i + 1 != top) f = f.Square();
    DoublingStep(pairs, f, d, scratch);
    if (kLoopNaf[i] > 0) AdditionStep(pairs, [](const LoopPair& lp) { return lp.q; }, f, d, scratch);
    if (kLoopNaf[i] < 0) AdditionStep(pairs, [](const LoopPair& lp) { return -lp.q; }, f, d, scratch);
  }
  // The two lines of the optimal ate pairing past the loop: through
  // [6u+2]q and π(q), then through that sum and -π^2(q).
  AdditionStep(pairs, [](const LoopPair& lp) { return Psi(lp.q); }, f, d, scratch);
  AdditionStep(pairs, [](const LoopPair& lp) { return -Psi2(lp.q); }, f, d, scratch);
  return f;
}

Fp12 FinalExponentiation(const Fp12& f) {
  // The easy part, f^((p^6 - 1)(p^2 + 1)), lands in the cyclotomic subgroup.
  Fp12 t = f.Conjugate() * f.Inverse();
  t = Frobenius(t, 2) * t;
  // The hard part, ^((p^4 - p^2 + 1)/r), as the addition chain over powers
  // of u of Scott, Benger, Charlemagne, Dominguez Perez and Kachisa, "On the
  // final exponentiation for calculating pairings on ordinary elliptic
  // curves" (2009).
  Fp12 fu = CyclotomicPow(t, kU), fu2 = CyclotomicPow(fu, kU), fu3 = CyclotomicPow(fu2, kU);
  Fp12 y0 = Frobenius(t, 1) * Frobenius(t, 2) * Frobenius(t, 3);
  Fp12 y1 = t.Conjugate();
  Fp12 y2 = Frobenius(fu2, 2);
  Fp12 y3 = Frobenius(fu, 1).Conjugate();
  Fp12 y4 = (fu * Frobenius(fu2, 1)).Conjugate();
  Fp12 y5 = fu2.Conjugate();
  Fp12 y6 = (fu3 * Frobenius(fu3, 1)).Conjugate();
  Fp12 t0 = CyclotomicSquare(y6) * y4 * y5;
  Fp12 t1 = y3 * y5 * t0;
  t0 = t0 * y2;
  t1 = CyclotomicSquare(CyclotomicSquare(t1) * t0);
  t0 = t1 * y1;
  t1 = t1 * y0;
  return CyclotomicSquare(t0) * t1;
}

Fp12 Pairing(const G1Affine& p, const G2Affine& q) {
  return FinalExponentiation(MillerLoop(std::span(&p, 1), std::span(&q, 1)));
}

bool PairingCheck(std::span<const G1Affine> p, std::span<const G2Affine> q) {
  return FinalExponentiation(MillerLoop(p, q)).IsOne();
}

}  // namespace curves::bn254
