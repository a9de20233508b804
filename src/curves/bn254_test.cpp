/*
 * Checks the bn254 groups, the pairing and the EcAdd, EcMul and EcPairing calls, mostly by holding
 * a fast path to a slower plain one: the split multiple to Multiply, the subgroup test to [r]q,
 * the final exponentiation to Pow. Random inputs come from generators with fixed seeds, so a
 * failure repeats. GMP supplies the exponents and cofactors that outgrow four limbs or need exact
 * division. The contract tests work on hex strings, first from a table written here, then from
 * state test vectors on disk; without those vectors their tests are skipped.
 */
#include <gmp.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "curves/bn254_contracts.h"
#include "curves/bn254_curve.h"
#include "curves/bn254_pairing.h"
#include "curves/testutil.h"
#include "support/hex.h"
#include "support/json.h"

namespace curves::bn254 {
namespace {

// Limbs run from least to most significant, so callers trim a value from its last limb.
template <size_t N>
Limbs<N> RandomLimbs(std::mt19937_64& rng) {
  Limbs<N> a{};
  for (auto& l : a) l = rng();
  return a;
}

Fp RandomFp(std::mt19937_64& rng) {
  for (;;) {
    Limbs<4> a = RandomLimbs<4>(rng);
    // Leaves a value under 2^254. As p is about 0.756·2^254, roughly three draws in four are below
    // p and the loop ends soon, without the bias that reducing mod p would bring.
    a[3] >>= 2;
    if (auto f = Fp::FromLimbs(a)) return *f;
  }
}

// Independent in all twelve coordinates, so almost surely nonzero and outside the cyclotomic
// subgroup.
Fp12 RandomFp12(std::mt19937_64& rng) {
  auto fp2 = [&] { return Fp2{RandomFp(rng), RandomFp(rng)}; };
  return {{fp2(), fp2(), fp2()}, {fp2(), fp2(), fp2()}};
}

// A point of the twist, almost surely outside G2 (its order has the large
// cofactor 2p - r as a factor).
G2Affine RandomTwistPoint(std::mt19937_64& rng) {
  // About half of all x make x^3 + b a square in Fp2; the others give no root and x is drawn
  // again.
  for (;;) {
    Fp2 x{RandomFp(rng), RandomFp(rng)};
    if (auto y = (x.Square() * x + G2Curve::kB).Sqrt()) return {x, *y, false};
  }
}

// Multi-limb integers through GMP.
class Mpz {
 public:
  Mpz() { mpz_init(v); }
  explicit Mpz(const char* dec) { mpz_init_set_str(v, dec, 10); }
  ~Mpz() { mpz_clear(v); }
  // An mpz_t holds a pointer to its digits, so a member-wise copy would have them freed twice.
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  // REQUIRES: 0 <= v < 2^(64N). mpz_export drops the sign, and the caller chooses N from the size
  // of the value.
  template <size_t N>
  Limbs<N> ToLimbs() const {
    Limbs<N> r{};
    EXPECT_LE(mpz_sizeinbase(v, 2), 64 * N);
    // Order -1 puts the least significant word first, as Limbs has it; 8 is the word size in
    // bytes. Only the words v needs are written, so the higher limbs keep their initial zeros.
    mpz_export(r.data(), nullptr, -1, 8, 0, 0, v);
    return r;
  }
  // Public because GMP's functions take the mpz_t itself.
  mpz_t v;
};

// The moduli in decimal, for Mpz's constructor, which reads base 10.
constexpr const char* kP = "21888242871839275222246405745257275088696311157297823662689037894645226208583";
constexpr const char* kR = "21888242871839275222246405745257275088548364400416034343698204186575808495617";

TEST(Bn254G1Test, GroupLaw) {
  std::mt19937_64 rng(1);
  const G1Affine g = kG1Generator;
  ASSERT_TRUE(g.IsOnCurve());
  EXPECT_TRUE(Multiply(g, FrParams::kModulus).IsInfinity());
  Limbs<4> r_minus_1 = FrParams::kModulus;
  // r is odd, so the lowest limb does not borrow.
  r_minus_1[0] -= 1;
  EXPECT_EQ(Multiply(g, r_minus_1).ToAffine(), -g);
  // These sums meet the special cases of addition: opposite points, equal points (where the
  // chord's slope would be 0/0) and infinity as an operand.
  EXPECT_TRUE((G1::FromAffine(g) + -g).IsInfinity());
  EXPECT_EQ(G1::FromAffine(g) + g, G1::FromAffine(g).Double());
  EXPECT_EQ(G1::Infinity() + g, G1::FromAffine(g));
  EXPECT_TRUE(Multiply(g, Limbs<4>{}).IsInfinity());
  for (int i = 0; i < 20; ++i) {
    // a·g + b·g = (a + b)·g with 128-bit a and b, and associativity.
    Limbs<4> a{rng(), rng(), 0, 0}, b{rng(), rng(), 0, 0}, sum{};
    // Both terms are below 2^128, so the sum stays below 2^129 and is the exact integer, with no
    // carry lost.
    Add(sum, a, b);
    G1 pa = Multiply(g, a), pb = Multiply(g, b), psum = Multiply(g, sum);
    ASSERT_TRUE(pa.IsOnCurve());
    ASSERT_EQ(pa + pb, psum);
    // The same sum with an affine second operand, which takes the mixed addition.
    ASSERT_EQ(pa + pb.ToAffine(), psum);
    G1 pc = Multiply(g, RandomLimbs<4>(rng));
    ASSERT_EQ((pa + pb) + pc, pa + (pb + pc));
    ASSERT_EQ(pa + pa, pa.Double());
  }
  // A 256-bit scalar acts modulo r.
  Limbs<4> k = RandomLimbs<4>(rng), k_minus_r{};
  // The subtraction must not borrow: for k < r it would wrap to k - r + 2^256, a different scalar
  // mod r. The fixed seed keeps the drawn k at or above r.
  ASSERT_FALSE(Sub(k_minus_r, k, FrParams::kModulus));
  EXPECT_EQ(Multiply(g, k), Multiply(g, k_minus_r));
}

// The subgroup check by the order itself, [r]q = 0, to hold the fast one to.
bool IsInG2ByOrder(const G2Affine& q) { return Multiply(q, FrParams::kModulus).IsInfinity(); }

TEST(Bn254G1Test, EndomorphismMultiple) {
  // λ·(x, y) = (β·x, y), and the split multiple agrees with the plain one on
  // scalars at and around the interesting values and on random ones.
  std::mt19937_64 rng(6);
  const Limbs<4> lambda = LimbsFromHex<4>("0xb3c4d79d41a917585bfc41088d8daaa78b17ea66b99c90dd");
  const G1Affine g = kG1Generator;
  G1Affine lg = Multiply(g, lambda).ToAffine();
  // An equal y leaves three choices of x, the cube roots of y^2 - 3; the differing x then rules
  // out λ = 1.
  EXPECT_EQ(lg.y, g.y);
  EXPECT_NE(lg.x, g.x);
  Mpz r(kR);
  // In order: 0, 1, 2, λ, r and 2^256 - 1. The loop below adds r ± 1 and r ± 2, on both sides of
  // the reduction mod r.
  std::vector<Limbs<4>> scalars = {{}, {1}, {2}, lambda, FrParams::kModulus, {~0ull, ~0ull, ~0ull, ~0ull}};
  for (uint64_t d : {1ull, 2ull}) {
    Limbs<4> below{}, above{};
    Sub(below, FrParams::kModulus, Limbs<4>{d});
    Add(above, FrParams::kModulus, Limbs<4>{d});
    scalars.push_back(below);
    scalars.push_back(above);
  }
  for (int i = 0; i < 200; ++i) scalars.push_back(RandomLimbs<4>(rng));
  for (int i = 0; i < 50; ++i) scalars.push_back({rng(), rng(), 0, 0});  // short ones
  G1Affine p = Multiply(g, RandomLimbs<4>(rng)).ToAffine();
  for (const Limbs<4>& k : scalars) {
    auto split = SplitScalar(k);
    // MultiplyG1 may fall back to the plain multiple when there is no split, and the comparison
    // below would still pass, so the split is required here.
    ASSERT_TRUE(split.has_value());
    // k1 + k2·λ ≡ k (mod r).
    Mpz mk, m1, m2, ml, sum;
    mpz_import(mk.v, 4, -1, 8, 0, 0, k.data());
    mpz_import(m1.v, 2, -1, 8, 0, 0, split->k1.data());
    mpz_import(m2.v, 2, -1, 8, 0, 0, split->k2.data());
    mpz_import(ml.v, 4, -1, 8, 0, 0, lambda.data());
    // The halves are imported as magnitudes, so their signs are applied separately.
    if (split->k1_negative) mpz_neg(m1.v, m1.v);
    if (split->k2_negative) mpz_neg(m2.v, m2.v);
    mpz_mul(sum.v, m2.v, ml.v);
    mpz_add(sum.v, sum.v, m1.v);
    mpz_sub(sum.v, sum.v, mk.v);
    // Divisibility, not equality with zero: k is unreduced here and may exceed r, so the
    // difference can be a nonzero multiple of r, of either sign.
    ASSERT_TRUE(mpz_divisible_p(sum.v, r.v));
    ASSERT_EQ(MultiplyG1(p, k), Multiply(p, k));
  }
  EXPECT_TRUE(MultiplyG1(G1Affine::Infinity(), lambda).IsInfinity());
}

TEST(Bn254G2Test, SubgroupCheck) {
  std::mt19937_64 rng(2);
  EXPECT_EQ(Psi(Psi(kG2Generator)), Psi2(kG2Generator));
  // Multiplying by p in full ties Psi to the eigenvalue that its declaration promises on G2.
  EXPECT_EQ(Psi(kG2Generator), Multiply(kG2Generator, Fp::kModulus).ToAffine());
  ASSERT_TRUE(kG2Generator.IsOnCurve());
  EXPECT_TRUE(IsInG2(kG2Generator));
  EXPECT_TRUE(IsInG2(G2Affine::Infinity()));
  EXPECT_TRUE(IsInG2(Multiply(kG2Generator, RandomLimbs<4>(rng)).ToAffine()));
  // The twist has order r·h, h = 2p - r = 10069 · 5864401 · 1875725156269 · c
  // (c prime). Points of order dividing h, of each prime order, and sums with
  // a G2 point must all be refused.
  Mpz p(kP), r(kR), h;
  mpz_mul_ui(h.v, p.v, 2);
  mpz_sub(h.v, h.v, r.v);
  for (int i = 0; i < 4; ++i) {
    G2Affine t = RandomTwistPoint(rng);
    ASSERT_TRUE(t.IsOnCurve());
    EXPECT_FALSE(IsInG2(t));
    EXPECT_FALSE(IsInG2ByOrder(t));
    // r·h kills every point of the twist, so h·t is killed by r and lies in G2.
    EXPECT_TRUE(IsInG2(Multiply(t, h.ToLimbs<4>()).ToAffine()));  // cleared cofactor
    // The other half of t: its order divides h, and it is not infinity because t is outside G2.
    G2Affine cofactor_part = Multiply(t, FrParams::kModulus).ToAffine();
    ASSERT_FALSE(cofactor_part.infinity);
    EXPECT_FALSE(IsInG2(cofactor_part));
    // G2 is closed under subtraction, so adding a member cannot bring an outside point in.
    EXPECT_FALSE(IsInG2((G2::FromAffine(kG2Generator) + cofactor_part).ToAffine()));
    // A random point almost surely has a large order, so it would not reveal a fast check that
    // wrongly accepts a small subgroup. Those points are built on purpose.
    for (unsigned long prime : {10069ul, 5864401ul, 1875725156269ul}) {
      Mpz k;
      mpz_divexact_ui(k.v, h.v, prime);
      // Multiplying by r·h/prime leaves a point that prime kills. The product is below 2^512,
      // hence eight limbs.
      mpz_mul(k.v, k.v, r.v);
      G2Affine small = Multiply(t, k.ToLimbs<8>()).ToAffine();
      if (small.infinity) continue;  // t had no component of this order
      // Killed by a prime and not infinity, so its order is exactly that prime.
      EXPECT_TRUE(Multiply(small, Limbs<1>{prime}).IsInfinity());
      EXPECT_FALSE(IsInG2(small)) << prime;
      EXPECT_FALSE(IsInG2ByOrder(small)) << prime;
    }
  }
}

TEST(Bn254PairingTest, Bilinear) {
  std::mt19937_64 rng(3);
  const Fp12 e = Pairing(kG1Generator, kG2Generator);
  // A pairing that is constantly 1 would satisfy every bilinear identity below, so it is excluded
  // first.
  EXPECT_FALSE(e.IsOne());
  EXPECT_TRUE(e.Pow(FrParams::kModulus).IsOne());
  for (int i = 0; i < 3; ++i) {
    // With 128-bit factors the product ab fits in four limbs and needs no reduction mod r.
    Limbs<4> a{rng(), rng(), 0, 0}, b{rng(), rng(), 0, 0};
    Mpz ab, ma, mb;
    mpz_import(ma.v, 4, -1, 8, 0, 0, a.data());
    mpz_import(mb.v, 4, -1, 8, 0, 0, b.data());
    mpz_mul(ab.v, ma.v, mb.v);
    Limbs<4> abl = ab.ToLimbs<4>();
    G1Affine pa = Multiply(kG1Generator, a).ToAffine(), pab = Multiply(kG1Generator, abl).ToAffine();
    G2Affine qb = Multiply(kG2Generator, b).ToAffine(), qab = Multiply(kG2Generator, abl).ToAffine();
    Fp12 expected = e.Pow(abl);
    // The factors a and b are moved between the two arguments: one on each side, then both on the
    // left, then both on the right.
    EXPECT_EQ(Pairing(pa, qb), expected);
    EXPECT_EQ(Pairing(pab, kG2Generator), expected);
    EXPECT_EQ(Pairing(kG1Generator, qab), expected);
    // e(a·P, b·Q) · e(-ab·P, Q) = 1, and not with ab + 1.
    std::array<G1Affine, 2> ps{pa, -pab};
    std::array<G2Affine, 2> qs{qb, kG2Generator};
    EXPECT_TRUE(PairingCheck(ps, qs));
    // The exponents now add up to ab - (ab + 1) = -1, and e^-1 is not 1.
    ps[1] = -(G1::FromAffine(pab) + kG1Generator).ToAffine();
    EXPECT_FALSE(PairingCheck(ps, qs));
  }
  std::array<G1Affine, 1> inf{G1Affine::Infinity()};
  std::array<G2Affine, 1> g2{kG2Generator};
  EXPECT_TRUE(PairingCheck(inf, g2));
  // The empty product is 1.
  EXPECT_TRUE(PairingCheck({}, {}));
}

// Bilinearity alone would also hold for a power that is a multiple of this exponent, so the exact
// value is pinned here.
TEST(Bn254PairingTest, FinalExponentiationIsThePower) {
  // f^((p^12 - 1)/r) computed plainly, against the addition chain.
  std::mt19937_64 rng(4);
  Mpz p(kP), r(kR), e;
  mpz_pow_ui(e.v, p.v, 12);
  mpz_sub_ui(e.v, e.v, 1);
  // Exact, because r divides p^12 - 1: the pairing's values are r-th roots of unity in Fp12.
  mpz_divexact(e.v, e.v, r.v);
  Fp12 f = RandomFp12(rng);
  // The exponent has about 2790 bits, within the 3072 of 48 limbs.
  EXPECT_EQ(FinalExponentiation(f), f.Pow(e.ToLimbs<48>()));
}

TEST(Bn254PairingTest, FrobeniusAndCyclotomicSquare) {
  std::mt19937_64 rng(5);
  Fp12 f = RandomFp12(rng);
  Mpz p(kP), pk;
  for (int k = 1; k <= 3; ++k) {
    mpz_pow_ui(pk.v, p.v, k);
    // p^3 has 761 bits and so fits in twelve limbs.
    EXPECT_EQ(Frobenius(f, k), f.Pow(pk.ToLimbs<12>())) << k;
  }
  // f^((p^6 - 1)(p^2 + 1)) is in the cyclotomic subgroup.
  Fp12 t = f.Conjugate() * f.Inverse();
  t = Frobenius(t, 2) * t;
  // The two agree only in the cyclotomic subgroup, which is why f itself is not used.
  EXPECT_EQ(CyclotomicSquare(t), t.Square());
}

// v as a 32-byte big-endian word, the form of EcPairing's result.
std::array<uint8_t, 32> Word(uint8_t v) {
  std::array<uint8_t, 32> w{};
  w[31] = v;
  return w;
}

// Accepts hex with or without 0x. Bad hex fails the test but lets it run on with no bytes.
std::vector<uint8_t> Hex(std::string_view hex) {
  if (hex.starts_with("0x")) hex.remove_prefix(2);
  auto b = support::HexDecode(hex);
  EXPECT_TRUE(b.has_value()) << hex;
  return b.value_or(std::vector<uint8_t>{});
}

std::string HexOf(std::span<const uint8_t> b) { return support::HexEncode(b); }

// Points are written as x then y, 64 hex digits apiece, so substr(0, 64) is x and substr(64) is y.
constexpr const char* kG1 =
    "0000000000000000000000000000000000000000000000000000000000000001"
    "0000000000000000000000000000000000000000000000000000000000000002";
constexpr const char* kTwoG1 =
    "030644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd3"
    "15ed738c0e0a7c92e7845f96b2ae9c0a68a6a449e3538fc7ff3ebf7a5a18a2c4";
constexpr const char* kPHex = "30644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd47";
constexpr const char* kRHex = "30644e72e131a029b85045b68181585d2833e84879b9709143e1f593f0000001";
// 64 zero bytes, the contracts' encoding of the point at infinity.
const std::string kZero64(128, '0');
const std::string kZero32(64, '0');

TEST(Bn254ContractsTest, EcAddAndEcMul) {
  struct Case {
    const char* name;
    bool add;
    std::string input;
    std::optional<std::string> output;  // nullopt: the call fails
  };
  const std::string g = kG1, two_g = kTwoG1;
  // Negation keeps x = 1 and turns y = 2 into p - 2, so the last byte of p goes from 47 to 45.
  const std::string neg_g = std::string(kG1).substr(0, 64) + "30644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd45";
  // 2^249·G by doubling, for an ECMUL whose scalar is the single byte 0x02
  // padded with 31 zero bytes.
  G1 doubled = G1::FromAffine(kG1Generator);
  // The byte 0x02 at the top of a 32-byte scalar is worth 2·256^31 = 2^249.
  for (int i = 0; i < 249; ++i) doubled = doubled.Double();
  const G1Affine d = doubled.ToAffine();
  const std::string two_249_g = HexOf(d.x.ToBytes()) + HexOf(d.y.ToBytes());
  // Variants are made by replacing a last digit: (1, 2) becomes (1, 3), off the curve since 9 is
  // not 1 + 3, and r, which ends in 1, becomes r + 2 when it ends in 3. Coordinates equal to p
  // must fail and not be reduced to 0, or (p, p) would pass for infinity.
  const std::vector<Case> cases = {
      {"G + G", true, g + g, two_g},
      {"G + 0", true, g + kZero64, g},
      {"0 + 0", true, kZero64 + kZero64, kZero64},
      {"G + -G", true, g + neg_g, kZero64},
      {"empty input is 0 + 0", true, "", kZero64},
      {"short input padded: (1, 2) + (0, 0)", true, g, g},
      {"surplus bytes ignored", true, g + g + "ff", two_g},
      {"x = p fails", true, kPHex + std::string(kG1).substr(64) + kZero64, std::nullopt},
      {"(0, 0) taken mod p fails", true, std::string(kPHex) + kPHex + kZero64, std::nullopt},
      {"not on the curve", true, g.substr(0, 127) + "3" + kZero64, std::nullopt},
      {"second point not on the curve", true, g + g.substr(0, 127) + "3", std::nullopt},
      {"2·G", false, g + kZero32.substr(0, 63) + "2", two_g},
      {"0·G", false, g + kZero32, kZero64},
      {"r·G", false, g + kRHex, kZero64},
      {"(r + 2)·G is 2·G", false, g + std::string(kRHex).substr(0, 63) + "3", two_g},
      {"k·0", false, kZero64 + std::string(64, 'f'), kZero64},
      {"scalar padded: 0x02 then zeros is 2^249", false, g + "02", two_249_g},
      {"ECMUL of a point off the curve", false, g.substr(0, 127) + "3" + kZero32.substr(0, 63) + "1", std::nullopt},
  };
  for (const Case& c : cases) {
    auto in = Hex(c.input);
    auto out = c.add ? EcAdd(in) : EcMul(in);
    // Fatal, so that neither optional is read below when only one holds a value.
    ASSERT_EQ(out.has_value(), c.output.has_value()) << c.name;
    if (out) {
      EXPECT_EQ(HexOf(*out), *c.output) << c.name;
    }
  }
}

std::filesystem::path ZeroKnowledgeVectors() { return ForksVectors() / "v13.3/GeneralStateTests/stZeroKnowledge"; }

// The file's one test.
std::optional<support::JsonValue> LoadTest(const std::filesystem::path& path, std::string& text) {
  auto doc = LoadJson(path, text);
  // A missing file and one without tests look the same to callers, which then skip.
  if (!doc || doc->size() == 0) return std::nullopt;
  return (*doc)[0];
}

// The 144 labelled inputs of the state test ecpairing_inputs: "positive"
// pairs give 1, "negative" 0, "invalid_*" (points off their curve, G2 points
// outside the subgroup) fail.
TEST(Bn254ContractsTest, EcPairingStateTestInputs) {
  std::string text;
  auto test = LoadTest(ZeroKnowledgeVectors() / "ecpairing_inputs.json", text);
  if (!test) GTEST_SKIP() << "no state test vectors at " << ZeroKnowledgeVectors();
  const auto& data = *test->Find("transaction")->Find("data");
  const auto& labels = *test->Find("_info")->Find("labels");
  ASSERT_EQ(data.size(), 144u);
  // Indexed by outcome: 0 for negative, 1 for positive, 2 for inputs that must fail.
  int counts[3] = {};
  for (size_t i = 0; i < data.size(); ++i) {
    const std::string& label = labels.Find(std::to_string(i))->text();
    auto out = EcPairing(Hex(data[i].text()));
    if (label == "positive" || label == "negative") {
      ASSERT_TRUE(out.has_value()) << i << " " << label;
      EXPECT_EQ(*out, Word(label == "positive")) << i << " " << label;
      ++counts[label == "positive"];
    } else {
      EXPECT_FALSE(out.has_value()) << i << " " << label;
      ++counts[2];
    }
  }
  // Makes sure that the labels still cover the three outcomes; otherwise a branch above could go
  // untested unnoticed.
  EXPECT_GT(counts[0], 0);
  EXPECT_GT(counts[1], 0);
  EXPECT_GT(counts[2], 0);
}

// The single-call ecpairing state tests, whose names give the outcome; their
// data is an ABI call whose bytes argument is the contract's input.
TEST(Bn254ContractsTest, EcPairingNamedStateTests) {
  struct Case {
    const char* file;
    std::optional<uint8_t> result;  // nullopt: the call fails
  };
  const Case cases[] = {
      {"ecpairing_empty_data", 1},
      {"ecpairing_one_point_with_g1_zero", 1},
      {"ecpairing_one_point_with_g2_zero", 1},
      {"ecpairing_two_point_match_1", 1},
      {"ecpairing_two_point_match_2", 1},
      {"ecpairing_two_point_match_3", 1},
      {"ecpairing_two_point_match_4", 1},
      {"ecpairing_two_point_match_5", 1},
      {"ecpairing_three_point_match_1", 1},
      {"ecpairing_one_point_fail", 0},
      {"ecpairing_two_point_fail_1", 0},
      {"ecpairing_two_point_fail_2", 0},
      {"ecpairing_three_point_fail_1", 0},
      {"ecpairing_bad_length_191", std::nullopt},
      {"ecpairing_bad_length_193", std::nullopt},
      {"ecpairing_one_point_not_in_subgroup", std::nullopt},
      {"ecpairing_one_point_with_g2_zero_and_g1_invalid", std::nullopt},
      {"ecpairing_perturb_g2_by_curve_order", std::nullopt},
      {"ecpairing_perturb_g2_by_field_modulus", std::nullopt},
      {"ecpairing_perturb_g2_by_field_modulus_again", std::nullopt},
      {"ecpairing_perturb_g2_by_one", std::nullopt},
      {"ecpairing_perturb_zeropoint_by_curve_order", std::nullopt},
      {"ecpairing_perturb_zeropoint_by_field_modulus", std::nullopt},
      {"ecpairing_perturb_zeropoint_by_one", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string text;
    auto test = LoadTest(ZeroKnowledgeVectors() / (std::string(c.file) + ".json"), text);
    if (!test) GTEST_SKIP() << "no state test vectors at " << ZeroKnowledgeVectors();
    auto call = Hex((*test->Find("transaction")->Find("data"))[0].text());
    // selector, offset 0x20, length, bytes
    ASSERT_GE(call.size(), 68u) << c.file;
    size_t len = 0;
    // The length is the big-endian word in bytes 36 to 67. For 192 its last byte is 0xc0 and the
    // rest are zero, which gives len = 192.
    for (size_t i = 36; i < 68; ++i) len = len << 8 | call[i];
    ASSERT_LE(68 + len, call.size()) << c.file;
    // ABI encoding pads the bytes to a multiple of 32, so 191 bytes are followed by one of
    // padding. Passing everything after byte 68 would turn that bad length into a valid 192.
    auto out = EcPairing(std::span(call).subspan(68, len));
    ASSERT_EQ(out.has_value(), c.result.has_value()) << c.file;
    if (out) {
      EXPECT_EQ(*out, Word(*c.result)) << c.file;
    }
  }
}

}  // namespace
}  // namespace curves::bn254
