// The optimal ate pairing of BLS12-381, e: G1 × G2 → GT ⊂ Fp12, as EIP-2537's
// PAIRING_CHECK and EIP-4844's KZG proof check use it: a Miller loop over the
// curve parameter x, shared by every pair of a product, and one final
// exponentiation.
//
// The final exponentiation raises to 3·(p^12 - 1)/q (Hayashida, Hayasaka and
// Teruya's decomposition of the hard part), so Pairing returns e(P, Q)^3:
// still bilinear and non-degenerate, and a product is 1 exactly when the
// product of the e(P, Q) is (3 is prime to q).
#pragma once

#include <array>
#include <span>

#include "curves/bls12_381_curve.h"
#include "curves/bls12_381_field.h"

namespace curves::bls12_381 {

// The lines of a Miller loop for one G2 point, which depend on that point
// alone: a point used in many checks (a fixed one) is prepared once.
class G2Prepared {
 public:
  // REQUIRES: q in G2 (the Miller loop's lines are those of its multiples).
  explicit G2Prepared(const G2Affine& q);

  // A line ℓ(P) = c0 + c1·x_P·v + c4·y_P·v·w, up to a factor of Fp2 that the
  // final exponentiation removes.
  struct Line {
    Fp2 c0, c1, c4;
  };
  // 63 doublings and 5 additions: |x| has 64 bits, 6 of them set.
  static constexpr size_t kLines = 68;

  bool infinity() const { return infinity_; }
  const std::array<Line, kLines>& lines() const { return lines_; }

 private:
  std::array<Line, kLines> lines_{};
  bool infinity_;
};

struct PairingInput {
  G1Affine p;
  const G2Prepared* q;
};

// The product of the Miller loops f_{x,Q}(P) of the pairs (a pair with a
// point at infinity contributes 1), before the final exponentiation.
Fp12 MillerLoop(std::span<const PairingInput> pairs);

// f^(3·(p^12 - 1)/q).
Fp12 FinalExponentiation(const Fp12& f);

// e(P, Q)^3 (see above).
// REQUIRES: p in G1, q in G2.
Fp12 Pairing(const G1Affine& p, const G2Affine& q);

// Whether the product of e(P_i, Q_i) is 1.
// REQUIRES: every point in its subgroup.
bool PairingProductIsOne(std::span<const PairingInput> pairs);

}  // namespace curves::bls12_381
