// The EIP-2537 vectors (the EIP's own, valid and failing), run through the
// contracts' pure functions.
#include "curves/bls12_381_precompiles.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <fstream>
#include <sstream>
#include <string>

namespace curves::bls12_381 {
namespace {

std::vector<uint8_t> FromHex(std::string_view s) {
  std::vector<uint8_t> out(s.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(std::stoi(std::string(s.substr(2 * i, 2)), nullptr, 16));
  return out;
}

std::string ToHex(std::span<const uint8_t> b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t v : b) s += digits[v >> 4], s += digits[v & 15];
  return s;
}

rapidjson::Document Load(const std::string& name) {
  std::string path = std::string(QUILLON_EIP_ASSETS_DIR) + "/eip-2537/" + name;
  std::ifstream in(path);
  EXPECT_TRUE(in) << "vectors not found: " << path;
  std::stringstream text;
  text << in.rdbuf();
  rapidjson::Document d;
  d.Parse(text.str().c_str());
  EXPECT_TRUE(d.IsArray()) << path;
  return d;
}

struct Suite {
  const char* file;  // without the "fail-" prefix
  Output (*run)(std::span<const uint8_t>);
};

// The mul_* files are MSMs of one pair (the EIP has no separate
// multiplication). The G2 MSM file of valid cases is not in our copy.
constexpr Suite kSuites[] = {
    {"add_G1_bls.json", G1Add},          {"add_G2_bls.json", G2Add},
    {"mul_G1_bls.json", G1Msm},          {"mul_G2_bls.json", G2Msm},
    {"msm_G1_bls.json", G1Msm},          {"msm_G2_bls.json", G2Msm},
    {"pairing_check_bls.json", PairingCheck}, {"map_fp_to_G1_bls.json", MapFpToG1},
    {"map_fp2_to_G2_bls.json", MapFp2ToG2},
};

TEST(Bls12381Precompiles, ValidVectors) {
  size_t cases = 0;
  for (const Suite& suite : kSuites) {
    std::string path = std::string(QUILLON_EIP_ASSETS_DIR) + "/eip-2537/" + suite.file;
    if (!std::ifstream(path)) continue;  // msm_G2_bls.json
    rapidjson::Document d = Load(suite.file);
    for (const auto& v : d.GetArray()) {
      SCOPED_TRACE(v["Name"].GetString());
      Output out = suite.run(FromHex(v["Input"].GetString()));
      ASSERT_TRUE(out) << ErrorText(out.error());
      EXPECT_EQ(ToHex(*out), v["Expected"].GetString());
      ++cases;
    }
  }
  EXPECT_EQ(cases, 228u);  // every file of our copy was found and read
}

TEST(Bls12381Precompiles, FailingVectors) {
  for (const Suite& suite : kSuites) {
    rapidjson::Document d = Load(std::string("fail-") + suite.file);
    for (const auto& v : d.GetArray()) {
      SCOPED_TRACE(v["Name"].GetString());
      Output out = suite.run(FromHex(v["Input"].GetString()));
      EXPECT_FALSE(out) << "refused by the vector: " << v["ExpectedError"].GetString();
    }
  }
}

}  // namespace
}  // namespace curves::bls12_381
