/*
 * Checks the prime field against GMP at four and six limbs, then the extension tower built on it
 * against algebraic laws. Random residues from fixed seeds go through the field's operations and
 * through GMP integers, and both results are compared as canonical limbs, so an error in the
 * Montgomery form shows up as a plain mismatch. The extensions have no GMP counterpart here, so
 * they are tested by identities instead. Elements of the higher levels are assembled from random
 * elements of the level below.
 */
#include "curves/prime_field.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <random>

#include "curves/bn254_field.h"

namespace curves {
namespace {

using bn254::Fp;
using bn254::Fp12;
using bn254::Fp2;
using bn254::Fp6;

// A 381-bit prime of six limbs (the BLS12-381 base field), to run the same
// arithmetic at another width.
struct P381Params {
  static constexpr Limbs<6> kModulus = LimbsFromHex<6>(
      "0x1a0111ea397fe69a4b1ba7b6434bacd764774b84f38512bf6730d2a0f6b0f6241eabfffeb153ffffb9feffffffffaaab");
};
using Fp381 = PrimeField<P381Params>;

// Reference arithmetic through GMP.
class Mpz {
 public:
  Mpz() { mpz_init(v_); }
  ~Mpz() { mpz_clear(v_); }
  // A member-wise copy would share GMP's heap limbs, and both destructors would then free them.
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  template <size_t N>
  void Set(const Limbs<N>& a) { mpz_import(v_, N, -1, 8, 0, 0, a.data()); }
  template <size_t N>
  Limbs<N> Get() const {
    // Must start zeroed: mpz_export writes only the words the value needs, and none for 0. The
    // value has to fit N limbs, which holds for results reduced mod p.
    Limbs<N> r{};
    mpz_export(r.data(), nullptr, -1, 8, 0, 0, v_);
    return r;
  }
  mpz_t v_;
};

template <class F>
typename F::Repr RandomBelowModulus(std::mt19937_64& rng) {
  for (;;) {
    typename F::Repr a{};
    for (auto& l : a) l = rng();
    // Trims the draw to the modulus's bit length, e.g. 381 % 64 = 61 keeps the low 61 bits of the
    // top limb. The modulus is then over half the range, so the retry loop ends quickly without
    // biasing the draw.
    a[F::kLimbs - 1] &= (uint64_t(1) << (BitLength(F::kModulus) % 64)) - 1;
    if (Less(a, F::kModulus)) return a;
  }
}

template <class F>
void CheckAgainstGmp() {
  std::mt19937_64 rng(7);
  Mpz p, a, b, r;
  p.Set(F::kModulus);
  for (int i = 0; i < 2000; ++i) {
    auto la = RandomBelowModulus<F>(rng), lb = RandomBelowModulus<F>(rng);
    if (i == 0) la = {};                   // zero
    // No borrow can arise, because p is odd and its lowest limb is therefore non-zero.
    if (i == 1) la = F::kModulus, la[0]--;  // p - 1
    a.Set(la);
    b.Set(lb);
    F fa = *F::FromLimbs(la), fb = *F::FromLimbs(lb);
    ASSERT_EQ(fa.ToLimbs(), la);

    mpz_mul(r.v_, a.v_, b.v_);
    mpz_mod(r.v_, r.v_, p.v_);
    ASSERT_EQ((fa * fb).ToLimbs(), r.template Get<F::kLimbs>());
    mpz_mul(r.v_, a.v_, a.v_);
    mpz_mod(r.v_, r.v_, p.v_);
    ASSERT_EQ(fa.Square().ToLimbs(), r.template Get<F::kLimbs>());
    mpz_add(r.v_, a.v_, b.v_);
    mpz_mod(r.v_, r.v_, p.v_);
    ASSERT_EQ((fa + fb).ToLimbs(), r.template Get<F::kLimbs>());
    mpz_sub(r.v_, a.v_, b.v_);
    // The difference may be negative; mpz_mod still returns a value in [0, p), matching the
    // field's canonical form.
    mpz_mod(r.v_, r.v_, p.v_);
    ASSERT_EQ((fa - fb).ToLimbs(), r.template Get<F::kLimbs>());
    // Zero has no inverse in GMP; the field's convention for it is checked after the loop.
    if (!fa.IsZero()) {
      mpz_invert(r.v_, a.v_, p.v_);
      ASSERT_EQ(fa.Inverse().ToLimbs(), r.template Get<F::kLimbs>()) << i;
    }
    // The Legendre symbol is 0 for zero and 1 for a non-zero square, so >= 0 agrees with IsSquare
    // counting 0 as a square.
    ASSERT_EQ(fa.IsSquare(), mpz_legendre(a.v_, p.v_) >= 0);
    auto root = fa.Square().Sqrt();
    ASSERT_TRUE(root.has_value());
    // Sqrt does not say which root it returns, so either sign passes.
    ASSERT_TRUE(*root == fa || *root == -fa);
  }
  EXPECT_TRUE(F::Zero().Inverse().IsZero());
}

TEST(PrimeFieldTest, MatchesGmpAtFourLimbs) { CheckAgainstGmp<Fp>(); }
TEST(PrimeFieldTest, MatchesGmpAtSixLimbs) { CheckAgainstGmp<Fp381>(); }

TEST(PrimeFieldTest, InverseOfSmallAndExtremeValues) {
  // Inputs whose divstep runs are unusual: tiny, powers of two, p - 1.
  auto check = [](const Fp& a) { EXPECT_TRUE((a * a.Inverse()).IsOne()) << a.ToLimbs()[0]; };
  for (uint64_t v : {1ull, 2ull, 3ull, 4ull, 1ull << 63, ~0ull}) check(Fp::FromUint(v));
  Fp pow2 = Fp::One();
  // Covers 2^0 to 2^253, all below the 254-bit modulus.
  for (int i = 0; i < 254; ++i, pow2 = pow2.Double()) check(pow2);
  check(-Fp::One());
}

TEST(PrimeFieldTest, BytesMustBeBelowTheModulus) {
  std::array<uint8_t, 32> bytes{};
  LimbsToBytes<4>(Fp::kModulus, bytes);
  EXPECT_FALSE(Fp::FromBytes(bytes).has_value());  // p itself
  // The last byte is the least significant and odd, so the decrement needs no borrow.
  bytes[31]--;
  auto pm1 = Fp::FromBytes(bytes);  // p - 1
  ASSERT_TRUE(pm1.has_value());
  EXPECT_EQ(*pm1, -Fp::One());
  EXPECT_EQ(pm1->ToBytes(), bytes);
  bytes.fill(0xff);
  EXPECT_FALSE(Fp::FromBytes(bytes).has_value());
  // Evaluated at compile time, hence through the portable product loop, while FromUint at run time
  // may take the MULX path; both must agree.
  constexpr Fp kNine = Fp::FromHex("0x09");
  EXPECT_EQ(kNine, Fp::FromUint(9));
  EXPECT_EQ(Fp::FromUint(3).Sqrt(), std::nullopt);  // 3 is a non-residue mod the bn254 prime
}

template <class F>
F RandomElement(std::mt19937_64& rng);

template <>
Fp RandomElement<Fp>(std::mt19937_64& rng) {
  return *Fp::FromLimbs(RandomBelowModulus<Fp>(rng));
}
template <>
Fp2 RandomElement<Fp2>(std::mt19937_64& rng) {
  // Braced initialisers evaluate left to right, so a seed gives the same element on every
  // compiler.
  return {RandomElement<Fp>(rng), RandomElement<Fp>(rng)};
}
template <>
Fp6 RandomElement<Fp6>(std::mt19937_64& rng) {
  return {RandomElement<Fp2>(rng), RandomElement<Fp2>(rng), RandomElement<Fp2>(rng)};
}
template <>
Fp12 RandomElement<Fp12>(std::mt19937_64& rng) {
  return {RandomElement<Fp6>(rng), RandomElement<Fp6>(rng)};
}

// The field axioms on random elements of each level of the tower, and that
// the non-residue really has no root (else the quotient is not a field and
// some non-zero element has no inverse).
template <class F>
void CheckFieldLaws() {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 50; ++i) {
    F a = RandomElement<F>(rng), b = RandomElement<F>(rng), c = RandomElement<F>(rng);
    ASSERT_EQ(a * b, b * a);
    ASSERT_EQ((a * b) * c, a * (b * c));
    ASSERT_EQ(a * (b + c), a * b + a * c);
    // Square may use its own formula, so it is held to the general product.
    ASSERT_EQ(a.Square(), a * a);
    ASSERT_EQ(a.Double(), a + a);
    ASSERT_EQ(a - b + b, a);
    ASSERT_TRUE((a * a.Inverse()).IsOne());
    ASSERT_TRUE((a + (-a)).IsZero());
  }
  EXPECT_TRUE(F::Zero().Inverse().IsZero());
}

TEST(ExtensionFieldTest, Fp2Laws) { CheckFieldLaws<Fp2>(); }
TEST(ExtensionFieldTest, Fp6Laws) { CheckFieldLaws<Fp6>(); }
TEST(ExtensionFieldTest, Fp12Laws) { CheckFieldLaws<Fp12>(); }

TEST(ExtensionFieldTest, TowerNonResidues) {
  // u^2 = -1, v^3 = 9 + u, w^2 = v.
  Fp2 u{Fp::Zero(), Fp::One()};
  EXPECT_EQ(u.Square(), -Fp2::One());
  Fp6 v{Fp2::Zero(), Fp2::One(), Fp2::Zero()};
  EXPECT_EQ(v.Square() * v, (Fp6{{Fp::FromUint(9), Fp::One()}, Fp2::Zero(), Fp2::Zero()}));
  Fp12 w{Fp6::Zero(), Fp6::One()};
  EXPECT_EQ(w.Square(), (Fp12{v, Fp6::Zero()}));
  // The Frobenius of Fp2 is conjugation: a^p = conj(a).
  std::mt19937_64 rng(3);
  Fp2 a = RandomElement<Fp2>(rng);
  // Since p ≡ 3 (mod 4) and u^4 = 1, u^p = u^3 = -u, while the coefficients in Fp stay fixed.
  EXPECT_EQ(a.Pow(Fp::kModulus), a.Conjugate());
}

}  // namespace
}  // namespace curves
