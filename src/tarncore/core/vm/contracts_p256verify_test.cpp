// P256VERIFY: EIP-7951's vectors (valid and invalid signatures, keys and
// encodings) at the final price.
#include <gtest/gtest.h>

#include "support/hex.h"
#include "support/json.h"
#include "tarncore/core/vm/contracts.h"
#include "tarncore/core/vm/testutil_vectors.h"

namespace tarncore::core::vm {
namespace {

TEST(P256Verify, Eip7951Vectors) {
  const auto s = testutil::ReadForkVectors(testutil::ForkVectorsPath("eip-assets/eip-7951/test-vectors.json"));
  if (!s) GTEST_SKIP() << testutil::MissingForkVectorsMessage();
  const auto doc = support::ParseJson(*s);
  ASSERT_TRUE(doc.has_value());
  int valid = 0;
  for (const support::JsonValue& v : doc->items()) {
    const std::string& name = v.Find("Name")->text();
    const auto input = support::HexDecode(v.Find("Input")->text()).value();
    const auto out = kP256Verify.Run(input);
    ASSERT_TRUE(out.has_value()) << name << ": never a failure, only an empty answer";
    EXPECT_EQ(support::HexEncode(*out), v.Find("Expected")->text()) << name;
    // The vectors carry the draft's 3450; the final price is 6900.
    EXPECT_EQ(kP256Verify.RequiredGas(input), 6900u) << name;
    valid += !out->empty();
  }
  EXPECT_GT(valid, 0);
  EXPECT_GT(doc->size(), 500u);
}

// Inputs the vectors reach only in part: lengths, bounds, the point at
// infinity, built around one valid signature.
TEST(P256Verify, MalformedInputs) {
  const auto good = support::HexDecode(
                        "bb5a52f42f9c9261ed4361f59422a1e30036e7c32b270c8807a419feca6050232ba3a8be6b94d5ec80a6d9d1190a4"
                        "36effe50d85a1eee859b8cc6af9bd5c2e184cd60b855d442f5b3c7b11eb6c4e0ae7525fe710fab9aa7c77a67f79e6"
                        "fadd762927b10512bae3eddcfe467828128bad2903269919f7086069c8c4df6c732838c7787964eaac00e5921fb14"
                        "98a60f4606766b3d9685001558d1a974e7341513e")
                        .value();
  ASSERT_EQ(kP256Verify.Run(good)->size(), 32u);
  const auto n = support::HexDecode("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551").value();
  const auto p = support::HexDecode("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff").value();
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
  };
  std::vector<Case> cases;
  auto with = [&](const char* name, size_t offset, std::span<const uint8_t> word) {
    std::vector<uint8_t> in = good;
    std::copy(word.begin(), word.end(), in.begin() + static_cast<ptrdiff_t>(offset));
    cases.push_back({name, std::move(in)});
  };
  const std::vector<uint8_t> zero(32, 0);
  with("r = 0", 32, zero);
  with("r = n", 32, n);
  with("s = 0", 64, zero);
  with("s = n", 64, n);
  with("qx = p", 96, p);
  with("qy = p", 128, p);
  with("key off the curve", 128, zero);
  std::vector<uint8_t> infinity = good;
  std::fill(infinity.begin() + 96, infinity.end(), 0);
  cases.push_back({"key at infinity", infinity});
  cases.push_back({"159 bytes", {good.begin(), good.end() - 1}});
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  cases.push_back({"161 bytes", longer});
  cases.push_back({"empty", {}});
  for (const auto& c : cases) {
    const auto out = kP256Verify.Run(c.input);
    ASSERT_TRUE(out.has_value()) << c.name;
    EXPECT_TRUE(out->empty()) << c.name;
    EXPECT_EQ(kP256Verify.RequiredGas(c.input), 6900u) << c.name;
  }
}

}  // namespace
}  // namespace tarncore::core::vm
