// P256VERIFY: EIP-7951's vectors (valid and invalid signatures, keys and
// encodings) at the final price.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/hex.h"
#include "support/json.h"
#include "tarncore/core/vm/contracts.h"
#include "tarncore/core/vm/testutil_vectors.h"
#include "tarncore/crypto/crypto.h"

namespace tarncore::core::vm {
namespace {

// Checks the P-256 signature contract against a JSON list of inputs and answers, against recorded
// post states, and with inputs damaged from one valid signature. The first two tests read vector
// files and are skipped when these are missing, so only the third runs everywhere. A refused input
// is a successful run with an empty output, so acceptance is judged by the output's bytes and not
// by an error.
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
  // Counts the inputs answered with bytes, so a vector list made up of refusals alone cannot pass.
  EXPECT_GT(valid, 0);
  EXPECT_GT(doc->size(), 500u);
}

// The state tests of EIP-7951 call P256VERIFY with 6900 gas from a contract
// that stores the call's success (slot 0), the output's length (1) and its
// Keccak-256 (2); each post state thus states the contract's answer.
TEST(P256Verify, StateTestVectors) {
  // An account is taken for the recorder only when its code text equals this exactly, prefix and
  // letter case included.
  constexpr std::string_view kRecorder =
      "0x366000600037600060003660006000610100611af4f13d6001556000553d600060003e3d600020600255";
  const auto dir = testutil::ForkVectorsPath("osaka/state_tests/osaka/eip7951_p256verify_precompiles/p256verify");
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << testutil::MissingForkVectorsMessage();
  int checked = 0;
  for (const char* file : {"valid.json", "invalid.json", "modular_comparison.json"}) {
    const auto text = testutil::ReadForkVectors(dir / file);
    ASSERT_TRUE(text.has_value()) << file;
    const auto doc = support::ParseJson(*text);
    ASSERT_TRUE(doc.has_value()) << file;
    for (size_t t = 0; t < doc->size(); ++t) {
      const support::JsonValue& test = (*doc)[t];
      const support::JsonValue& data = *test.Find("transaction")->Find("data");
      for (const support::JsonValue& result : test.Find("post")->Find("Osaka")->items()) {
        // One transaction holds several inputs; each post entry names its own by a decimal index
        // into that list.
        const size_t index = std::stoul(result.Find("indexes")->Find("data")->text());
        const auto input = support::HexDecode(std::string_view(data[index].text()).substr(2)).value();
        const support::JsonValue& state = *result.Find("state");
        for (const support::JsonValue& account : state.items()) {
          if (account.Find("code")->text() != kRecorder) continue;
          const support::JsonValue& storage = *account.Find("storage");
          const auto out = kP256Verify.Run(input).value();
          const std::string context = doc->keys()[t];
          // A slot holding zero is absent from storage, so a missing slot 1 stands for an empty
          // answer. The other possible length is 32, written 0x20.
          const support::JsonValue* length = storage.Find("0x01");
          EXPECT_EQ(length == nullptr ? "0x00" : length->text(), out.empty() ? "0x00" : "0x20") << context;
          // Even an empty output has a non-zero hash, so a recorder that ran leaves this slot set
          // either way.
          EXPECT_EQ(storage.Find("0x02")->text(), "0x" + support::HexEncode(crypto::Keccak256(out))) << context;
          ++checked;
        }
      }
    }
  }
  // If no account matched the recorder's code, the loops would compare nothing and still pass;
  // this count prevents that.
  EXPECT_GT(checked, 300);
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
  // The unchanged input must be accepted first, or the refusals below would prove nothing about
  // the altered field.
  ASSERT_EQ(kP256Verify.Run(good)->size(), 32u);
  const auto n = support::HexDecode("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551").value();
  const auto p = support::HexDecode("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff").value();
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
  };
  std::vector<Case> cases;
  // Overwrites one 32-byte field of a fresh copy, so each case differs from the valid input in
  // that field alone. The offsets are hash 0, r 32, s 64, qx 96 and qy 128.
  auto with = [&](const char* name, size_t offset, std::span<const uint8_t> word) {
    std::vector<uint8_t> in = good;
    std::copy(word.begin(), word.end(), in.begin() + static_cast<ptrdiff_t>(offset));
    cases.push_back({name, std::move(in)});
  };
  const std::vector<uint8_t> zero(32, 0);
  with("r = 0", 32, zero);
  // The order n is the first value out of range for r and s, as p is for the coordinates, so
  // equality tests that the bounds are exclusive.
  with("r = n", 32, n);
  with("s = 0", 64, zero);
  with("s = n", 64, n);
  with("qx = p", 96, p);
  with("qy = p", 128, p);
  // The curve's order is an odd prime, so no point on it has y = 0, whatever qx is.
  with("key off the curve", 128, zero);
  std::vector<uint8_t> infinity = good;
  std::fill(infinity.begin() + 96, infinity.end(), 0);
  cases.push_back({"key at infinity", infinity});
  // The length must be exactly 160: a short input is not padded and a long one is not cut.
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
