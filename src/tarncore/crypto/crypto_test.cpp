/*
 * Checks hashing, key conversion, key files, signing and the curve arithmetic against fixed
 * vectors, round trips and boundary values. Most tests start from KeyOf, which turns a word into a
 * repeatable key. Error cases compare the exact error value or text, so rewording a message in the
 * library breaks them.
 */
#include "tarncore/crypto/crypto.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/hex.h"
#include "tarncore/common/bytes.h"

namespace tarncore::crypto {
namespace {

using support::AsBytes;
using support::BigInt;
using support::HexEncode;

// Hashing the seed gives 32 bytes, the length ToECDSA wants, so a word is enough to name a fixed
// key.
PrivateKey KeyOf(std::string_view seed) { return *ToECDSA(Keccak256(AsBytes(seed))); }

TEST(Crypto, KeysAndAddresses) {
  struct Case {
    std::string_view seed, key, addr;
  };
  for (const auto& c : {
           Case{"cow", "c85ef7d79691fe79573b1a7064c19c1a9819ebdbd1faaab1a8ec92344438aaf4",
                "cd2a3d9f938e13cd947ec05abc7fe734df8dd826"},
           Case{"horse", "c87f65ff3f271bf5dc8643484f66b200109caffe4bf98c4cb393dc35740b28c0",
                "13978aee95f38490e9769c39b2773ed763d9cd5f"},
       }) {
    // The first vector fixes the step from seed to key and the second the step from key to
    // address, so a mismatch shows which one changed.
    const PrivateKey key = KeyOf(c.seed);
    EXPECT_EQ(HexEncode(FromECDSA(key)), c.key);
    EXPECT_EQ(HexEncode(PubkeyToAddress(key.pub)), c.addr);
    EXPECT_TRUE(S256().IsOnCurve(key.pub.X, key.pub.Y));
  }
}

TEST(Crypto, CreateAddress) {
  common::Address sender;
  std::fill(sender.begin(), sender.end(), 0x35);
  // RLP writes nonce 0 as the empty string (0x80) and nonce 1 as its own byte (0x01), so both
  // forms are covered.
  EXPECT_EQ(HexEncode(CreateAddress(sender, 0)), "70a8d0c3c58d2d93d86eb621f92a81c597c76cff");
  EXPECT_EQ(HexEncode(CreateAddress(sender, 1)), "616f4f9cc97370ab1749be5b2e3240ab92e0714d");
}

TEST(Crypto, SignAndRecover) {
  const PrivateKey key = KeyOf("cow");
  for (std::string_view msg : {"", "a", "transfer"}) {
    const auto hash = Keccak256(AsBytes(msg));
    auto sig = Sign(hash, key);
    ASSERT_TRUE(sig) << sig.error().Text();
    EXPECT_EQ(*Sign(hash, key), *sig) << "RFC 6979 signatures are deterministic";
    EXPECT_LE((*sig)[64], 1);
    const BigInt r = BigInt::FromBytes(std::span(*sig).subspan(0, 32));
    const BigInt s = BigInt::FromBytes(std::span(*sig).subspan(32, 32));
    EXPECT_TRUE(ValidateSignatureValues((*sig)[64], r, s, true)) << "low S";

    auto pub = SigToPub(hash, *sig);
    ASSERT_TRUE(pub);
    EXPECT_EQ(*pub, key.pub);
    // The other recovery identifier names another key.
    auto flipped = *sig;
    // Flipping the low bit swaps 0 and 1, which selects the point with the other y parity.
    // Recovery may then fail or give a different key, and either outcome passes.
    flipped[64] ^= 1;
    auto other = SigToPub(hash, flipped);
    EXPECT_TRUE(!other || !(*other == key.pub));
  }
}

TEST(Crypto, SignatureErrors) {
  const PrivateKey key = KeyOf("cow");
  const std::array<uint8_t, 32> hash{1};
  const auto sig = *Sign(hash, key);
  EXPECT_EQ(Sign(std::span(hash).first(31), key).error().Text(), "hash is required to be exactly 32 bytes (31)");
  PrivateKey zero = key;
  // The copied public point stays valid; Sign reads D alone, so the scalar is what fails.
  zero.D = BigInt(0);
  EXPECT_EQ(Sign(hash, zero).error(), secp256k1::ErrInvalidKey);
  PrivateKey big = key;
  big.D = Secp256k1N();
  EXPECT_EQ(Sign(hash, big).error(), secp256k1::ErrInvalidKey);

  EXPECT_EQ(Ecrecover(std::span(hash).first(31), sig).error(), secp256k1::ErrInvalidMsgLen);
  EXPECT_EQ(Ecrecover(hash, std::span(sig).first(64)).error(), secp256k1::ErrInvalidSignatureLen);
  auto bad_v = sig;
  // Recovery ids run from 0 to 3, so 4 is the first one refused.
  bad_v[64] = 4;
  EXPECT_EQ(Ecrecover(hash, bad_v).error(), secp256k1::ErrInvalidRecoveryID);
  auto zero_r = sig;
  // The lengths and the id are still right here, so the failure comes from the recovery itself and
  // not from the earlier argument checks.
  std::fill(zero_r.begin(), zero_r.begin() + 32, 0);
  EXPECT_EQ(Ecrecover(hash, zero_r).error(), secp256k1::ErrRecoverFailed);
  EXPECT_EQ(secp256k1::ErrRecoverFailed.text, std::string_view("recovery failed"));
}

TEST(Crypto, ValidateSignatureValues) {
  const BigInt one(1);
  const BigInt half = Secp256k1HalfN();
  const BigInt n = Secp256k1N();
  struct Case {
    uint8_t v;
    BigInt r, s;
    bool homestead, want;
  };
  // The rows sit on the edges of the ranges: half + 1 fails only under Homestead, n - 1 passes
  // without it while n fails, and v = 27 is refused because the check takes the bare id 0 or 1.
  const Case cases[] = {
      {0, one, one, true, true},
      {1, one, half, true, true},
      {0, one, half + one, true, false},
      {0, one, half + one, false, true},
      {27, one, one, false, false},
      {2, one, one, false, false},
      {0, BigInt(0), one, false, false},
      {0, one, BigInt(0), false, false},
      {0, n, one, false, false},
      {0, n - one, n - one, false, true},
      {0, one, n, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidateSignatureValues(c.v, c.r, c.s, c.homestead), c.want)
        << "v=" << int(c.v) << " r=" << c.r.String() << " s=" << c.s.String() << " homestead=" << c.homestead;
  }
}

TEST(Crypto, KeyConversions) {
  EXPECT_EQ(ToECDSA(std::vector<uint8_t>(31, 1)).error().Text(), "invalid length, need 256 bits");
  EXPECT_EQ(ToECDSA(std::vector<uint8_t>(32, 0)).error(), secp256k1::ErrInvalidKey);
  EXPECT_EQ(HexToECDSA("zz").error().Text(), "invalid hex string");
  const PrivateKey key = KeyOf("horse");
  auto back = HexToECDSA(HexEncode(FromECDSA(key)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pub, key.pub);
  EXPECT_EQ(ToECDSAPub(FromECDSAPub(key.pub)), key.pub);
  EXPECT_FALSE(ToECDSAPub({}).has_value());
  // One byte is too short for ToECDSA but not for ToECDSAUnsafe; the scalar is 1, and 1 * G is the
  // generator itself.
  EXPECT_EQ(ToECDSAUnsafe(std::vector<uint8_t>{1})->pub, (PublicKey{S256().Gx(), S256().Gy()}));
  auto fresh = GenerateKey();
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(S256().IsOnCurve(fresh->pub.X, fresh->pub.Y));
}

TEST(Crypto, KeyFiles) {
  const auto dir = std::filesystem::temp_directory_path() / ("quillon-crypto-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "nodekey").string();
  const PrivateKey key = KeyOf("cow");
  ASSERT_TRUE(SaveECDSA(file, key).IsNil());
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto loaded = LoadECDSA(file);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->D, key.D);

  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before LoadECDSA opens it; its 4 characters then fall short of the 64 needed.
  std::ofstream(dir / "short") << "abcd";
  EXPECT_FALSE(LoadECDSA((dir / "short").string()));
  EXPECT_FALSE(LoadECDSA((dir / "missing").string()));
  std::filesystem::remove_all(dir);
}

TEST(Crypto, CurveArithmetic) {
  const auto& c = S256();
  const secp256k1::Point g{c.Gx(), c.Gy()};
  const uint8_t two[] = {2};
  const uint8_t three[] = {3};
  EXPECT_EQ(c.Double(g), *c.ScalarBaseMult(two));
  // G + 2G must match 3G from ScalarBaseMult, which sets the affine formulas of Add and Double
  // against the library's own multiplication.
  EXPECT_EQ(c.Add(g, c.Double(g)), *c.ScalarBaseMult(three));
  EXPECT_EQ(*c.ScalarMult(g, three), *c.ScalarBaseMult(three));
  EXPECT_EQ(c.Add(g, secp256k1::Point{}), g);
  EXPECT_FALSE(c.ScalarBaseMult(std::vector<uint8_t>(32, 0)).has_value());
  // At (1, 1) the curve equation gives 1 on the left and 1 + 7 = 8 on the right.
  EXPECT_FALSE(c.ScalarMult({BigInt(1), BigInt(1)}, two).has_value()) << "not on the curve";
  EXPECT_FALSE(c.IsOnCurve(BigInt(1), BigInt(1)));
  EXPECT_EQ(c.Unmarshal(c.Marshal(g)), g);
  EXPECT_FALSE(c.Unmarshal(std::vector<uint8_t>(65, 0)).has_value());
  EXPECT_NE(HexEncode(Keccak256({})), HexEncode(std::array<uint8_t, 32>{}));
  EXPECT_EQ(Keccak256Hash({AsBytes("ab"), AsBytes("c")}), Keccak256Hash(AsBytes("abc")));
}

}  // namespace
}  // namespace tarncore::crypto
