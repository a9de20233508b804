// The EIP-2537 vectors (the EIP's own, valid and failing), run through the
// contracts' pure functions.
#include "curves/bls12_381_precompiles.h"

#include <gtest/gtest.h>

#include "curves/testutil.h"
#include "support/hex.h"

namespace curves::bls12_381 {
namespace {

struct Suite {
  const char* file;  // without the "fail-" prefix
  Output (*run)(std::span<const uint8_t>);
};

// The mul_* files are MSMs of one pair (the EIP has no separate
// multiplication). The G2 MSM file of valid cases is not in our copy.
constexpr Suite kSuites[] = {
    {"add_G1_bls.json", G1Add},
    {"add_G2_bls.json", G2Add},
    {"mul_G1_bls.json", G1Msm},
    {"mul_G2_bls.json", G2Msm},
    {"msm_G1_bls.json", G1Msm},
    {"msm_G2_bls.json", G2Msm},
    {"pairing_check_bls.json", PairingCheck},
    {"map_fp_to_G1_bls.json", MapFpToG1},
    {"map_fp2_to_G2_bls.json", MapFp2ToG2},
};

std::filesystem::path Vectors() { return ForksVectors() / "eip-assets/eip-2537"; }

TEST(Bls12381Precompiles, ValidVectors) {
  size_t cases = 0;
  for (const Suite& suite : kSuites) {
    std::string text;
    auto doc = LoadJson(Vectors() / suite.file, text);
    if (!doc) continue;  // msm_G2_bls.json
    for (const auto& v : doc->items()) {
      SCOPED_TRACE(v.Find("Name")->text());
      Output out = suite.run(support::HexDecode(v.Find("Input")->text()).value());
      ASSERT_TRUE(out) << ErrorText(out.error());
      EXPECT_EQ(support::HexEncode(*out), v.Find("Expected")->text());
      ++cases;
    }
  }
  if (cases == 0) GTEST_SKIP() << "no EIP-2537 vectors at " << Vectors();
  EXPECT_EQ(cases, 228u);  // every file of our copy was found and read
}

TEST(Bls12381Precompiles, FailingVectors) {
  size_t cases = 0;
  for (const Suite& suite : kSuites) {
    std::string text;
    auto doc = LoadJson(Vectors() / (std::string("fail-") + suite.file), text);
    if (!doc) continue;
    for (const auto& v : doc->items()) {
      SCOPED_TRACE(v.Find("Name")->text());
      Output out = suite.run(support::HexDecode(v.Find("Input")->text()).value());
      EXPECT_FALSE(out) << "refused by the vector: " << v.Find("ExpectedError")->text();
      ++cases;
    }
  }
  if (cases == 0) GTEST_SKIP() << "no EIP-2537 vectors at " << Vectors();
  EXPECT_EQ(cases, 81u);
}

// Our copy lacks the EIP's valid G2 MSM vectors, and the G1 ones stop at 128
// pairs: each MSM is held to the sum of single products for the sizes where
// the algorithm changes (one pair, Straus, Pippenger beyond 1,024 pairs),
// points at infinity and full-width scalars among them.
template <class Affine, class Point, size_t kPointSize, auto Encode>
void CheckMsmIsTheSumOfProducts(const Affine& generator, Output (*msm)(std::span<const uint8_t>)) {
  for (size_t k : {1, 2, 5, 1030}) {
    std::vector<uint8_t> input;
    Point expected = Point::Infinity();
    for (size_t i = 0; i < k; ++i) {
      Limbs<4> scalar{0x9e3779b97f4a7c15 * (i + 1), i * i, ~i, i % 3 == 0 ? ~0ull : i};
      Affine q = Multiply(generator, Limbs<1>{i + 2}).ToAffine();
      if (i == 3) q = Affine::Infinity();
      expected += Multiply(q, scalar);
      std::vector<uint8_t> point(kPointSize);
      Encode(q, std::span<uint8_t, kPointSize>(point));
      input.insert(input.end(), point.begin(), point.end());
      std::array<uint8_t, 32> s{};
      LimbsToBytes<4>(scalar, s);
      input.insert(input.end(), s.begin(), s.end());
    }
    Output out = msm(input);
    ASSERT_TRUE(out) << k;
    std::vector<uint8_t> want(kPointSize);
    Encode(expected.ToAffine(), std::span<uint8_t, kPointSize>(want));
    EXPECT_EQ(*out, want) << k;
  }
}

TEST(Bls12381Precompiles, MsmIsTheSumOfProducts) {
  CheckMsmIsTheSumOfProducts<G1Affine, G1, kG1Size, EncodeG1>(kG1Generator, G1Msm);
  CheckMsmIsTheSumOfProducts<G2Affine, G2, kG2Size, EncodeG2>(kG2Generator, G2Msm);
}

}  // namespace
}  // namespace curves::bls12_381
