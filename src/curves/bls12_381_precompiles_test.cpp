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

}  // namespace
}  // namespace curves::bls12_381
