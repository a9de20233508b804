// EIP-4844's point evaluation against the Cancun conformance tests that call
// it: each sends its input to a contract that calls 0x0a with 50,000 gas and
// stores whether the call succeeded, so the stored flag is the expected
// outcome. Among them are the consensus specifications' verify_kzg_proof
// vectors (correct and incorrect proofs, points off the curve or outside G1,
// field elements not below q).
#include "curves/kzg_point_evaluation.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <fstream>
#include <sstream>
#include <string>

namespace curves::bls12_381 {
namespace {

std::vector<uint8_t> FromHex(std::string_view s) {
  if (s.starts_with("0x")) s.remove_prefix(2);
  std::vector<uint8_t> out(s.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(std::stoi(std::string(s.substr(2 * i, 2)), nullptr, 16));
  return out;
}

constexpr const char* kCaller = "0x0000000000000000000000000000000000000100";

TEST(KzgPointEvaluation, ConformanceCases) {
  // 4096 and q.
  const std::vector<uint8_t> kAnswer =
      FromHex("0000000000000000000000000000000000000000000000000000000000001000"
              "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001");
  size_t valid = 0, invalid = 0;
  for (const char* name : {"point_evaluation_precompile_external_vectors.json", "point_evaluation_precompile_calls.json"}) {
    std::string path = std::string(QUILLON_ETHTESTS_FORKS_DIR) +
                       "/v13.3/BlockchainTests/GeneralStateTests/Pyspecs/cancun/eip4844_blobs/" + name;
    std::ifstream in(path);
    ASSERT_TRUE(in) << "vectors not found: " << path;
    std::stringstream text;
    text << in.rdbuf();
    rapidjson::Document d;
    d.Parse(text.str().c_str());
    ASSERT_TRUE(d.IsObject());
    for (const auto& test : d.GetObject()) {
      const auto& t = test.value;
      // Only calls given the full price: the others fail for want of gas.
      std::string code = t["pre"][kCaller]["code"].GetString();
      if (code.find("600a61c350") == std::string::npos) continue;
      SCOPED_TRACE(test.name.GetString());
      const auto& post = t["postState"][kCaller]["storage"];
      bool expected = post.HasMember("0x00") && std::string(post["0x00"].GetString()) == "0x01";
      Output out = PointEvaluation(FromHex(t["blocks"][0]["transactions"][0]["data"].GetString()));
      EXPECT_EQ(out.has_value(), expected) << (out ? "" : ErrorText(out.error()));
      if (out) {
        EXPECT_EQ(*out, kAnswer);
        ++valid;
      } else {
        ++invalid;
      }
    }
  }
  EXPECT_EQ(valid, 58u);
  EXPECT_EQ(invalid, 72u);
}

TEST(KzgPointEvaluation, RefusesMalformedInputs) {
  EXPECT_EQ(PointEvaluation(std::vector<uint8_t>(191)).error(), Error::kInvalidLength);
  EXPECT_EQ(PointEvaluation(std::vector<uint8_t>(193)).error(), Error::kInvalidLength);
  EXPECT_EQ(PointEvaluation(std::vector<uint8_t>(192)).error(), Error::kVersionedHashMismatch);
}

}  // namespace
}  // namespace curves::bls12_381
