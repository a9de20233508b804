#include "tarncore/accounts/keystore/aes.h"

#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"

namespace tarncore::accounts::keystore {
namespace {

using support::HexDecode;
using support::HexEncode;

std::vector<uint8_t> Hex(const std::string& s) { return HexDecode(s).value(); }

TEST(Aes128Ctr, CounterIsOne128BitNumberThatWraps) {
  const auto key = Hex("000102030405060708090a0b0c0d0e0f");
  const std::vector<uint8_t> zeros(32, 0);
  // With IV = 2^128 - 1 the second block's counter wraps to zero, so the
  // second keystream block equals the first keystream block of IV = 0.
  auto wrapped = Aes128Ctr(key, Hex("ffffffffffffffffffffffffffffffff"), zeros);
  auto from_zero = Aes128Ctr(key, Hex("00000000000000000000000000000000"), std::span(zeros).first(16));
  ASSERT_TRUE(wrapped && from_zero);
  EXPECT_EQ(HexEncode(wrapped->subspan(16, 16)), HexEncode(from_zero->span()));
  // A carry out of the low 64 bits reaches the high half.
  auto carry = Aes128Ctr(key, Hex("0000000000000000ffffffffffffffff"), zeros);
  auto next = Aes128Ctr(key, Hex("00000000000000010000000000000000"), std::span(zeros).first(16));
  ASSERT_TRUE(carry && next);
  EXPECT_EQ(HexEncode(carry->subspan(16, 16)), HexEncode(next->span()));
}

TEST(Aes128Ctr, KnownAnswerAndRoundTrip) {
  // AES-128 of the zero block under the zero key.
  const std::vector<uint8_t> zero16(16, 0);
  auto block = Aes128Ctr(zero16, zero16, zero16);
  ASSERT_TRUE(block);
  EXPECT_EQ(HexEncode(block->span()), "66e94bd4ef8a2c3b884cfa59ca342b2e");
  const auto plain = Hex("00112233445566778899aabbccddeeff0011");
  auto enc = Aes128Ctr(zero16, zero16, plain);
  auto dec = Aes128Ctr(zero16, zero16, enc->span());
  EXPECT_EQ(HexEncode(dec->span()), HexEncode(plain));
  EXPECT_FALSE(Aes128Ctr(std::span(zero16).first(15), zero16, plain));
  EXPECT_FALSE(Aes128Ctr(zero16, std::span(zero16).first(8), plain));
}

TEST(Aes128Cbc, DecryptsAndUnpads) {
  const std::vector<uint8_t> zero16(16, 0);
  // One block of AES(0, 0) decrypts to zeros with a zero IV.
  auto dec = Aes128CbcDecrypt(zero16, zero16, Hex("66e94bd4ef8a2c3b884cfa59ca342b2e"));
  ASSERT_TRUE(dec);
  EXPECT_EQ(HexEncode(dec->span()), std::string(32, '0'));
  EXPECT_FALSE(Aes128CbcDecrypt(zero16, zero16, Hex("66e94bd4ef8a2c3b884cfa59ca342b")));

  struct UnpadCase {
    std::string in, out;
  };
  const UnpadCase unpad[] = {
      {"aabb0202", "aabb"},
      {"aa01", "aa"},
      {"10101010101010101010101010101010", ""},
      {"aabb0302", "!"},
      {"aa00", "!"},
      {"aa11", "!"},
      {"0303", "!"},
      {"", "!"},
  };
  for (const auto& c : unpad) {
    auto got = Pkcs7Unpad(Hex(c.in));
    if (c.out == "!") {
      EXPECT_FALSE(got) << c.in;
    } else {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(HexEncode(got->span()), c.out) << c.in;
    }
  }
}

}  // namespace
}  // namespace tarncore::accounts::keystore
