// The Frobenius constants of bn254's tower, shared by the pairing and the
// twist's endomorphism. Internal to the curves library.
#pragma once

#include <array>

#include "curves/bn254_field.h"

namespace curves::bn254::frobenius {

inline constexpr Fp2 kXi{Fp::FromHex("0x9"), Fp::FromHex("0x1")};

inline constexpr Limbs<4> PMinusOneOverSix() {
  Limbs<4> pm1 = Fp::kModulus;
  pm1[0] -= 1;  // p is odd: no borrow
  return DivSmall(pm1, 6);
}

inline constexpr std::array<Fp2, 6> Powers(const Fp2& g) {
  std::array<Fp2, 6> r{};
  r[0] = Fp2::One();
  for (size_t i = 1; i < r.size(); ++i) r[i] = r[i - 1] * g;
  return r;
}

// Writing Fp12 over the basis 1, w, ..., w^5 with Fp2 coefficients (w^6 = ξ),
// (c·w^i)^(p^k) = c^(p^k)·w^i·ξ^(i(p^k - 1)/6). kGammaK[i] = ξ^(i(p^k - 1)/6).
inline constexpr Fp2 kGamma11 = kXi.Pow(PMinusOneOverSix());
inline constexpr Fp2 kGamma21 = kGamma11.Conjugate() * kGamma11;  // ^(p + 1)
inline constexpr Fp2 kGamma31 = kGamma21 * kGamma11;               // ^(p^2 + p + 1)
inline constexpr std::array<Fp2, 6> kGamma1 = Powers(kGamma11);
inline constexpr std::array<Fp2, 6> kGamma2 = Powers(kGamma21);
inline constexpr std::array<Fp2, 6> kGamma3 = Powers(kGamma31);
static_assert(kGamma21.c1.IsZero(), "ξ^((p^2 - 1)/6) lies in Fp");

}  // namespace curves::bn254::frobenius
