#include "curves/bls12_381_pairing.h"

namespace curves::bls12_381 {
namespace {

constexpr Fp kHalf = Fp::FromHex(  // 1/2 = (p + 1)/2
    "0x0d0088f51cbff34d258dd3db21a5d66bb23ba5c279c2895fb39869507b587b120f55ffff58a9ffffdcff7fffffffd556");
// 3·b' of the twist y^2 = x^3 + 4·(1 + u).
constexpr Fp2 kThreeB{Fp::FromUint(12), Fp::FromUint(12)};

// A point of the twist in homogeneous projective coordinates: x = X/Z,
// y = Y/Z. The Miller loop's formulas are Costello, Lange and Naehrig's
// ("Faster Pairing Computations on Curves with High-Degree Twists", 2010).
struct Projective {
  Fp2 x, y, z;
};

// T = 2·T, and the tangent at T.
G2Prepared::Line DoublingStep(Projective& t) {
  Fp2 a = (t.x * t.y).Scale(kHalf);
  Fp2 b = t.y.Square();
  Fp2 c = t.z.Square();
  Fp2 e = kThreeB * c;
  Fp2 f = e.Double() + e;
  Fp2 g = (b + f).Scale(kHalf);
  Fp2 h = (t.y + t.z).Square() - (b + c);
  Fp2 xx = t.x.Square();
  Fp2 e2 = e.Square();
  t.x = a * (b - f);
  t.y = g.Square() - (e2.Double() + e2);
  t.z = b * h;
  return {e - b, xx.Double() + xx, -h};
}

// T = T + Q, and the line through both.
G2Prepared::Line AdditionStep(Projective& t, const G2Affine& q) {
  Fp2 theta = t.y - q.y * t.z;
  Fp2 lambda = t.x - q.x * t.z;
  Fp2 c = theta.Square();
  Fp2 d = lambda.Square();
  Fp2 e = lambda * d;
  Fp2 f = t.z * c;
  Fp2 g = t.x * d;
  Fp2 h = e + f - g.Double();
  t.x = lambda * h;
  t.y = theta * (g - h) - t.y * e;
  t.z = t.z * e;
  return {theta * q.x - lambda * q.y, -theta, lambda};
}

// a·(b0 + b1·v) in Fp6: five products of Fp2.
Fp6 MulBy01(const Fp6& a, const Fp2& b0, const Fp2& b1) {
  Fp2 t0 = a.c0 * b0, t1 = a.c1 * b1;
  return {Fp6Config::MulByNonResidue((a.c1 + a.c2) * b1 - t1) + t0, (a.c0 + a.c1) * (b0 + b1) - t0 - t1,
          (a.c0 + a.c2) * b0 - t0 + t1};
}

// a·(b1·v) in Fp6.
Fp6 MulBy1(const Fp6& a, const Fp2& b1) {
  return {Fp6Config::MulByNonResidue(a.c2 * b1), a.c0 * b1, a.c1 * b1};
}

// f·(c0 + c1·v + c4·v·w), the sparse product by a line: thirteen products of
// Fp2 where a full one takes eighteen.
Fp12 MulByLine(const Fp12& f, const Fp2& c0, const Fp2& c1, const Fp2& c4) {
  Fp6 a = MulBy01(f.c0, c0, c1);
  Fp6 b = MulBy1(f.c1, c4);
  Fp6 e = MulBy01(f.c0 + f.c1, c0, c1 + c4);
  return {a + b.MulByV(), e - a - b};
}

// a^x for a in the cyclotomic subgroup, where the inverse is the conjugate.
Fp12 CyclotomicPowX(const Fp12& a) {
  Fp12 r = a;
  for (int i = 62; i >= 0; --i) {
    r = CyclotomicSquare(r);
    if ((kXAbs >> i) & 1) r *= a;
  }
  return r.Conjugate();  // x < 0
}

}  // namespace

G2Prepared::G2Prepared(const G2Affine& q) : infinity_(q.infinity) {
  if (infinity_) return;
  Projective t{q.x, q.y, Fp2::One()};
  size_t n = 0;
  for (int i = 62; i >= 0; --i) {
    lines_[n++] = DoublingStep(t);
    if ((kXAbs >> i) & 1) lines_[n++] = AdditionStep(t, q);
  }
}

Fp12 MillerLoop(std::span<const PairingInput> pairs) {
  Fp12 f = Fp12::One();
  size_t n = 0;
  for (int i = 62; i >= 0; --i) {
    if (i != 62) f = f.Square();
    for (int step = 0; step < ((kXAbs >> i) & 1 ? 2 : 1); ++step, ++n) {
      for (const PairingInput& in : pairs) {
        if (in.p.infinity || in.q->infinity()) continue;
        const G2Prepared::Line& l = in.q->lines()[n];
        f = MulByLine(f, l.c0, l.c1.Scale(in.p.x), l.c4.Scale(in.p.y));
      }
    }
  }
  return f.Conjugate();  // x < 0: f_{x,Q} = 1/f_{|x|,Q} up to a factor the final exponentiation removes
}

Fp12 FinalExponentiation(const Fp12& f) {
  // Easy part: f^((p^6 - 1)(p^2 + 1)), after which f is in the cyclotomic
  // subgroup.
  Fp12 a = f.Conjugate() * f.Inverse();
  a = Frobenius2(a) * a;
  // Hard part, times 3: (x - 1)^2·(x + p)·(x^2 + p^2 - 1) + 3.
  Fp12 t0 = CyclotomicPowX(a) * a.Conjugate();
  t0 = CyclotomicPowX(t0) * t0.Conjugate();
  Fp12 t1 = CyclotomicPowX(t0) * Frobenius(t0);
  Fp12 t2 = CyclotomicPowX(CyclotomicPowX(t1)) * Frobenius2(t1) * t1.Conjugate();
  return t2 * CyclotomicSquare(a) * a;
}

Fp12 Pairing(const G1Affine& p, const G2Affine& q) {
  G2Prepared prepared(q);
  PairingInput in{p, &prepared};
  return FinalExponentiation(MillerLoop({&in, 1}));
}

bool PairingProductIsOne(std::span<const PairingInput> pairs) {
  return FinalExponentiation(MillerLoop(pairs)).IsOne();
}

}  // namespace curves::bls12_381
