#include "curves/bls12_381_curve.h"

namespace curves::bls12_381 {
namespace {

// The primitive cube root of unity β of Fp for which φ acts on G1 as
// multiplication by -x^2 (the other root, β^2, gives x^2 - 1).
constexpr Fp kBeta = Fp::FromHex(
    "0x5f19672fdf76ce51ba69c6076a0f77eaddb3a93be6f89688de17d813620a00022e01fffffffefffe");

// (p - 1)/3 and (p - 1)/2 as exponents.
constexpr Limbs<6> PMinus1Over(uint64_t d) {
  Limbs<6> r{};
  uint128 rem = 0;
  for (size_t i = 6; i-- > 0;) {
    uint128 cur = (rem << 64) | kP[i];
    r[i] = uint64_t(cur / d);
    rem = cur % d;
  }
  return r;
}

// ψ(x, y) = (conj(x)·c1, conj(y)·c2) with c1 = 1/(1 + u)^((p - 1)/3) and
// c2 = 1/(1 + u)^((p - 1)/2).
constexpr Fp2 kXi{Fp::One(), Fp::One()};
constexpr Fp2 kPsiX = kXi.Pow(PMinus1Over(3)).Inverse();
constexpr Fp2 kPsiY = kXi.Pow(PMinus1Over(2)).Inverse();

// x·P for the negative curve parameter x.
template <class Point>
Point MulByX(const Point& p) {
  return -p.MulU64(kXAbs);
}

}  // namespace

G1Affine G1Generator() {
  static constexpr G1Affine g = G1Affine::At(
      Fp::FromHex("0x17f1d3a73197d7942695638c4fa9ac0fc3688c4f9774b905a14e3a3f171bac586c55e83ff97a1aeffb3af00adb22c6bb"),
      Fp::FromHex("0x08b3f481e3aaa0f1a09e30ed741d8ae4fcf5e095d5d00af600db18cb2c04b3edd03cc744a2888ae40caa232946c5e7e1"));
  return g;
}

G2Affine G2Generator() {
  static constexpr G2Affine g = G2Affine::At(
      {Fp::FromHex("0x024aa2b2f08f0a91260805272dc51051c6e47ad4fa403b02b4510b647ae3d1770bac0326a805bbefd48056c8c121bdb8"),
       Fp::FromHex("0x13e02b6052719f607dacd3a088274f65596bd0d09920b61ab5da61bbdc7f5049334cf11213945d57e5ac7d055d042b7e")},
      {Fp::FromHex("0x0ce5d527727d6e118cc9cdc6da2e351aadfd9baa8cbdd3a76d429a695160d12c923ac9cc3baca289e193548608b82801"),
       Fp::FromHex("0x0606c4a02ea734cc32acd2b02bc28b99cb3e287e85a763af267492ab572e99ab3f370d275cec1da1aaa9075ff05f79be")});
  return g;
}

bool IsInG1(const G1Affine& p) {
  if (p.infinity) return true;
  // x^2·P = -φ(P), x^2 = |x|^2.
  G1 lhs = G1(p).MulU64(kXAbs).MulU64(kXAbs);
  return lhs == G1(G1Affine::At(kBeta * p.x, -p.y));
}

bool IsInG2(const G2Affine& p) {
  if (p.infinity) return true;
  return Psi(G2(p)) == MulByX(G2(p));
}

G2 Psi(const G2& p) { return {p.X().Conjugate() * kPsiX, p.Y().Conjugate() * kPsiY, p.Z().Conjugate()}; }

G1 ClearCofactor(const G1& p) { return p.MulU64(kXAbs) + p; }

G2 ClearCofactor(const G2& p) {
  G2 t1 = MulByX(p);
  G2 t2 = Psi(p);
  G2 t3 = Psi(Psi(p.Double()));
  t3 = t3 - t2;
  t2 = MulByX(t1 + t2);
  t3 = t3 + t2;
  t3 = t3 - t1;
  return t3 - p;
}

}  // namespace curves::bls12_381
