// EIP-4844's point evaluation against the Cancun conformance tests that call
// it: each sends its input to a contract that calls 0x0a with 50,000 gas and
// stores whether the call succeeded, so the stored flag is the expected
// outcome. Among them are the consensus specifications' verify_kzg_proof
// vectors (correct and incorrect proofs, points off the curve or outside G1,
// field elements not below q).
#include "curves/kzg_point_evaluation.h"

#include <gtest/gtest.h>

#include "curves/testutil.h"
#include "support/hex.h"

namespace curves::bls12_381 {
namespace {

constexpr const char* kCaller = "0x0000000000000000000000000000000000000100";

std::vector<uint8_t> Hex(std::string_view s) {
  if (s.starts_with("0x")) s.remove_prefix(2);
  return support::HexDecode(s).value();
}

TEST(KzgPointEvaluation, ConformanceCases) {
  // 4096 and q.
  const std::vector<uint8_t> kAnswer =
      Hex("0000000000000000000000000000000000000000000000000000000000001000"
          "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001");
  size_t valid = 0, invalid = 0;
  for (const char* name : {"point_evaluation_precompile_external_vectors.json", "point_evaluation_precompile_calls.json"}) {
    std::string text;
    auto doc = LoadJson(ForksVectors() / "v13.3/BlockchainTests/GeneralStateTests/Pyspecs/cancun/eip4844_blobs" / name,
                        text);
    if (!doc) GTEST_SKIP() << "no Cancun vectors under " << ForksVectors();
    for (const std::string& key : doc->keys()) {
      const support::JsonValue& t = *doc->Find(key);
      std::string code = t.Find("pre")->Find(kCaller)->Find("code")->text();
      // Only calls given the full price: the others fail for want of gas.
      if (code.find("600a61c350") == std::string::npos) continue;
      SCOPED_TRACE(key);
      const support::JsonValue* slot0 = t.Find("postState")->Find(kCaller)->Find("storage")->Find("0x00");
      bool expected = slot0 != nullptr && slot0->text() == "0x01";
      Output out = PointEvaluation(Hex((*t.Find("blocks"))[0].Find("transactions")->items()[0].Find("data")->text()));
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
