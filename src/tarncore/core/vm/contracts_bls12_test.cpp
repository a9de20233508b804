// The BLS12-381 contracts through their table entries: EIP-2537's vectors
// with the price each states (the MSM discounts among them), failing inputs
// failing, and the prices of inputs the vectors do not reach.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/hex.h"
#include "support/json.h"
#include "tarncore/core/vm/contracts.h"
#include "tarncore/core/vm/testutil_vectors.h"

namespace tarncore::core::vm {
namespace {

// Runs each contract over two files, one of inputs that must succeed and one of inputs that must
// fail. Successful cases are checked for output and price, failing ones just for the failure.
TEST(Bls12, Eip2537Vectors) {
  const std::filesystem::path dir = testutil::ForkVectorsPath("eip-assets/eip-2537");
  // Absent vectors skip the test, but once the directory exists every listed file must be there
  // and parse.
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << testutil::MissingForkVectorsMessage();
  // The single multiplications run through the MSM contracts, being an MSM of one pair, so two
  // files lead to kBls12G1Msm.
  struct File {
    const char* name;
    const PrecompiledContract* contract;
  } files[] = {
      {"add_G1_bls", &kBls12G1Add},       {"add_G2_bls", &kBls12G2Add},
      {"mul_G1_bls", &kBls12G1Msm},       {"mul_G2_bls", &kBls12G2Msm},
      {"msm_G1_bls", &kBls12G1Msm},       {"pairing_check_bls", &kBls12PairingCheck},
      {"map_fp_to_G1_bls", &kBls12MapFpToG1}, {"map_fp2_to_G2_bls", &kBls12MapFp2ToG2},
  };
  // Counted so that files that parse but hold few or no cases cannot make the test pass; see the
  // check at the end.
  int cases = 0;
  for (const File& f : files) {
    for (const bool fail : {false, true}) {
      // Gives add_G1_bls.json for the first pass and fail-add_G1_bls.json for the second.
      const auto path = dir / ((fail ? "fail-" : "") + std::string(f.name) + ".json");
      const auto s = testutil::ReadForkVectors(path);
      ASSERT_TRUE(s.has_value()) << path;
      const auto doc = support::ParseJson(*s);
      ASSERT_TRUE(doc.has_value()) << path;
      for (const support::JsonValue& v : doc->items()) {
        const std::string context = std::string(f.name) + ": " + v.Find("Name")->text();
        const auto input = support::HexDecode(v.Find("Input")->text()).value();
        const auto out = f.contract->Run(input);
        ++cases;
        if (fail) {
          EXPECT_FALSE(out.has_value()) << context;
          continue;
        }
        // An assertion and not an expectation, because the next line dereferences the result.
        ASSERT_TRUE(out.has_value()) << context << ": " << out.error().Text();
        EXPECT_EQ(support::HexEncode(*out), v.Find("Expected")->text()) << context;
        // The price is turned into decimal text to match the form in which the vector's number is
        // read.
        EXPECT_EQ(std::to_string(f.contract->RequiredGas(input)), v.Find("Gas")->text()) << context;
      }
    }
  }
  EXPECT_GT(cases, 250);
}

// Inputs of zeros are enough, because these gas functions look at nothing but the length. The
// cases sit around the edges: one byte short of a pair, one byte over, and counts at and past the
// end of the discount tables.
TEST(Bls12, Prices) {
  const auto of = [](size_t n) { return std::vector<uint8_t>(n, 0); };
  struct Case {
    const char* name;
    const PrecompiledContract* contract;
    size_t input_size;
    uint64_t gas;
  } cases[] = {
      {"G1 MSM without a pair", &kBls12G1Msm, 159, 0},
      {"G1 MSM of 2 pairs and a stray byte", &kBls12G1Msm, 321, 2 * 12000 * 949 / 1000},
      {"G1 MSM of 128", &kBls12G1Msm, 128 * 160, 128 * 12000 * 519 / 1000},
      {"G1 MSM past the table", &kBls12G1Msm, 300 * 160, 300 * 12000 * 519 / 1000},
      {"G2 MSM of 2", &kBls12G2Msm, 2 * 288, 2 * 22500},
      {"G2 MSM past the table", &kBls12G2Msm, 129 * 288, 129 * 22500 * 524 / 1000},
      {"pairing of none", &kBls12PairingCheck, 0, 37700},
      {"pairing of 3 and a stray byte", &kBls12PairingCheck, 3 * 384 + 1, 37700 + 3 * 32600},
      {"point evaluation", &kPointEvaluation, 192, 50000},
  };
  for (const auto& c : cases) EXPECT_EQ(c.contract->RequiredGas(of(c.input_size)), c.gas) << c.name;
  // Priced but refused when run.
  EXPECT_FALSE(kBls12G1Msm.Run(of(321)).has_value());
  // The empty input costs 37700 and is still refused, unlike the bn254 pairing, which answers 1 to
  // it.
  EXPECT_FALSE(kBls12PairingCheck.Run(of(0)).has_value());
  EXPECT_FALSE(kPointEvaluation.Run(of(192)).has_value());  // the versioned hash does not match
}

}  // namespace
}  // namespace tarncore::core::vm
