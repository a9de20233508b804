/*
 * Tests TypedDataHash from both sides: one test pins the hash of a known document and the
 * signature made over it, the other sends single-field documents through the type checks and
 * compares complete error texts.
 */
#include "tarncore/internal/ethapi/typed_data.h"

#include <gtest/gtest.h>

#include "support/hex.h"
#include "tarncore/crypto/crypto.h"

namespace tarncore::internal::ethapi {
namespace {

// The example of EIP-712: a mail from Cow (key keccak256("cow")) to Bob.
constexpr std::string_view kMail = R"({
  "types": {
    "EIP712Domain": [{"name": "name", "type": "string"}, {"name": "version", "type": "string"},
                     {"name": "chainId", "type": "uint256"}, {"name": "verifyingContract", "type": "address"}],
    "Person": [{"name": "name", "type": "string"}, {"name": "wallet", "type": "address"}],
    "Mail": [{"name": "from", "type": "Person"}, {"name": "to", "type": "Person"}, {"name": "contents", "type": "string"}]
  },
  "primaryType": "Mail",
  "domain": {"name": "Ether Mail", "version": "1", "chainId": 1,
             "verifyingContract": "0xCcCCccccCCCCcCCCCCCcCcCccCcCCCcCcccccccC"},
  "message": {"from": {"name": "Cow", "wallet": "0xCD2a3d9F938E13CD947Ec05AbC7FE734Df8DD826"},
              "to": {"name": "Bob", "wallet": "0xbBbBBBBbbBBBbbbBbbBbbbbBBbBbbbbBbBbbBBbB"},
              "contents": "Hello, Bob!"}
})";

TEST(TypedData, HashesAndSignsTheExampleOfTheStandard) {
  auto doc = support::ParseJson(kMail);
  ASSERT_TRUE(doc);
  auto hash = TypedDataHash(*doc);
  ASSERT_TRUE(hash) << hash.error().Text();
  EXPECT_EQ(hash->Hex(), "0xbe609aee343fb3c4b28e1df9e632fca64fcfaede20f02e86244efddf30957bd2");

  const std::string cow = "cow";
  // The private key is itself a hash, and it goes through hex because HexToECDSA takes its key as
  // text.
  const auto key_bytes = crypto::Keccak256(std::span(reinterpret_cast<const uint8_t*>(cow.data()), cow.size()));
  auto key = crypto::HexToECDSA(support::HexEncode(key_bytes));
  ASSERT_TRUE(key);
  auto sig = crypto::Sign(hash->array(), *key);
  ASSERT_TRUE(sig);
  // The first 64 bytes are r and s. Comparing them exactly works only while Sign derives its nonce
  // deterministically; a random nonce would give a different signature on every run.
  EXPECT_EQ(support::HexEncode(std::span(sig->data(), 64)),
            "4355c47d63924e8a72e509b65029052eb6c299d53a04e167c5775fd466751c9d"
            "07299936d304c153f6443dfa05f40ff007d72911b6f72307f996231605b91562");
  // The last byte is the recovery id, here 1; adding 27 gives the v value of 28 used by Ethereum
  // signatures.
  EXPECT_EQ((*sig)[64] + 27, 28);
}

TEST(TypedData, RefusesValuesThatDoNotFitTheirTypes) {
  // The value is pasted in as raw JSON, so a text value has to bring its own quotes. The domain
  // type has no fields, which leaves v as the only field that can fail.
  const auto with = [](std::string_view type, std::string_view value) {
    return std::string(R"({"types":{"EIP712Domain":[],"T":[{"name":"v","type":")") + std::string(type) +
           R"("}]},"primaryType":"T","domain":{},"message":{"v":)" + std::string(value) + "}}";
  };
  struct Case {
    std::string type, value, error;
  };
  // The rows sit just outside a limit where there is one: 256 needs nine bits, and -129 is one
  // below the int8 minimum. "uint7" is refused for its width before its value is looked at.
  const std::vector<Case> cases = {
      {"uint8", "256", "typed data: T.v: 256 does not fit uint8"},
      {"uint8", "-1", "typed data: T.v: -1 does not fit uint8"},
      {"int8", "\"-129\"", "typed data: T.v: -129 does not fit int8"},
      {"uint7", "1", "typed data: T.v: unknown type uint7"},
      {"bytes2", "\"0x010203\"", "typed data: T.v: 3 bytes do not fit bytes2"},
      {"uint256[2]", "[1]", "typed data: T.v: want 2 elements, have 1"},
      {"Missing", "{}", "typed data: T.v: unknown type Missing"},
      {"bool", "1", "typed data: T.v: want a bool"},
  };
  for (const auto& c : cases) {
    const std::string text = with(c.type, c.value);
    auto doc = support::ParseJson(std::string_view(text));
    ASSERT_TRUE(doc) << text;
    auto hash = TypedDataHash(*doc);
    ASSERT_FALSE(hash) << text;
    // Compares the whole text, prefix and field path included, so rewording an error in the
    // encoder means changing these rows too.
    EXPECT_EQ(hash.error().Text(), c.error) << text;
  }
  // In range: the extremes of int8 and uint8, hex and decimal texts.
  for (const auto& [type, value] : std::vector<std::pair<std::string, std::string>>{
           {"int8", "-128"}, {"int8", "\"127\""}, {"uint8", "\"0xff\""}, {"bytes32[]", "[\"0x01\"]"}}) {
    const std::string text = with(type, value);
    auto doc = support::ParseJson(std::string_view(text));
    ASSERT_TRUE(doc);
    // Only success is checked here, not the hash. The bytes32[] row also shows that a one-byte
    // element is padded rather than refused.
    EXPECT_TRUE(TypedDataHash(*doc)) << text;
  }
}

}  // namespace
}  // namespace tarncore::internal::ethapi
