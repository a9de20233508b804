#include "tarncore/crypto/sha3/keccak.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "support/hex.h"
#include "tarncore/crypto/sha3/keccak_rounds.h"

namespace tarncore::crypto::sha3 {
namespace {

using support::AsBytes;
using support::HexEncode;

TEST(Keccak, KnownDigests) {
  struct Case {
    std::string input;
    std::string keccak256;
    std::string sha3_256;
  };
  const Case cases[] = {
      {"", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470",
       "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
      {"abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45",
       "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
      // The RLP of an empty list: the hash of an empty uncle list.
      {"\xc0", "1dcc4de8dec75d7aab85b567b6ccd41ad312451b948a7413f0a142fd40d49347", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexEncode(Keccak256(AsBytes(c.input))), c.keccak256) << c.input;
    if (!c.sha3_256.empty()) {
      EXPECT_EQ(HexEncode(Sha3_256(AsBytes(c.input))), c.sha3_256) << c.input;
    }
  }
  EXPECT_EQ(HexEncode(Keccak512({})),
            "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304"
            "c00fa9caf9d87976ba469bcbe06713b435f091ef2769fb160cdab33d3670680e");
}

std::vector<uint8_t> OpenSslDigest(const EVP_MD* md, std::span<const uint8_t> data) {
  std::vector<uint8_t> out(EVP_MD_get_size(md));
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
  return out;
}

// SHA-3 shares the permutation and the absorbing code with Keccak; OpenSSL's
// SHA-3 is an independent oracle for both across every block boundary.
TEST(Keccak, Sha3MatchesOpenSslAcrossBlockBoundaries) {
  std::vector<uint8_t> data(3 * 144 + 7);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
  struct Variant {
    Sponge sponge;
    const EVP_MD* md;
  };
  const Variant variants[] = {{NewSha3_224(), EVP_sha3_224()}, {NewSha3_256(), EVP_sha3_256()},
                              {NewSha3_384(), EVP_sha3_384()}, {NewSha3_512(), EVP_sha3_512()}};
  for (const auto& v : variants) {
    for (size_t len = 0; len <= data.size(); ++len) {
      const std::span<const uint8_t> input(data.data(), len);
      const auto want = OpenSslDigest(v.md, input);
      // Written in uneven pieces so partial blocks are carried over.
      Sponge sponge = v.sponge;
      for (size_t off = 0; off < len;) {
        const size_t piece = std::min<size_t>(len - off, 1 + off % 61);
        sponge.Write(input.subspan(off, piece));
        off += piece;
      }
      std::vector<uint8_t> got(sponge.digest_size());
      sponge.Sum(got);
      ASSERT_EQ(HexEncode(got), HexEncode(want)) << "rate " << v.sponge.rate() << " length " << len;
    }
  }
}

TEST(Keccak, ResetStartsOver) {
  Sponge sponge = NewKeccak256();
  sponge.Write(AsBytes("something else"));
  std::array<uint8_t, 32> ignored;
  sponge.Sum(ignored);
  sponge.Reset();
  sponge.Write(AsBytes("abc"));
  std::array<uint8_t, 32> got;
  sponge.Sum(got);
  EXPECT_EQ(got, Keccak256(AsBytes("abc")));
}

}  // namespace
}  // namespace tarncore::crypto::sha3

namespace tarncore::crypto::sha3 {
namespace {

// The one-shot Keccak-256 takes a shortcut below one block; every length
// around the block size must agree with the streaming sponge fed byte by
// byte.
TEST(Keccak, OneShotMatchesTheSpongeAtEveryShortLength) {
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
  for (size_t n = 0; n <= data.size(); ++n) {
    Sponge sponge = NewKeccak256();
    for (size_t i = 0; i < n; ++i) sponge.Write(std::span<const uint8_t>(data).subspan(i, 1));
    std::array<uint8_t, 32> want;
    sponge.Sum(want);
    EXPECT_EQ(Keccak256(std::span<const uint8_t>(data).first(n)), want) << "length " << n;
  }
}

// Both builds of the permutation must agree: the digests above exercise only
// the one this processor picks.
TEST(Keccak, PortableAndBmi2PermutationsAgree) {
  if (!__builtin_cpu_supports("bmi") || !__builtin_cpu_supports("bmi2")) GTEST_SKIP() << "no BMI1/BMI2 here";
  std::array<uint64_t, 25> a{};
  uint64_t x = 0x9e3779b97f4a7c15;
  for (auto& lane : a) lane = x = x * 6364136223846793005 + 1442695040888963407;
  std::array<uint64_t, 25> b = a;
  for (int i = 0; i < 3; ++i) {
    internal::KeccakF1600Portable(a);
    internal::KeccakF1600Bmi2(b);
    ASSERT_EQ(a, b) << "after " << i + 1 << " permutations";
  }
}

}  // namespace
}  // namespace tarncore::crypto::sha3
