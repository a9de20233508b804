/*
 * Checks the key derivation functions by exact output and by refusal. Scrypt results are compared
 * as hex with what OpenSSL computes from the same inputs, and one answer is also written out
 * literally, so that case does not depend on the oracle. PBKDF2 is held to a literal answer alone.
 * Malformed parameters need only produce an error; its text is not compared.
 */
#include "tarncore/accounts/keystore/kdf.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "support/hex.h"

namespace tarncore::accounts::keystore {
namespace {

using support::AsBytes;
using support::HexEncode;

// OpenSSL's own scrypt serves as an independent oracle wherever it accepts
// the parameters.
std::string OpenSslScrypt(const std::string& pass, const std::string& salt, uint64_t n, uint64_t r, uint64_t p,
                          size_t dklen) {
  std::vector<uint8_t> out(dklen);
  // The 2^30 argument is OpenSSL's memory limit in bytes; a case needing more would fail in the
  // oracle, not in the code under test.
  EXPECT_EQ(EVP_PBE_scrypt(pass.data(), pass.size(), reinterpret_cast<const uint8_t*>(salt.data()), salt.size(),
                           n, r, p, uint64_t(1) << 30, out.data(), out.size()),
            1);
  return HexEncode(out);
}

TEST(Scrypt, AgreesWithAnIndependentImplementation) {
  struct Case {
    std::string pass, salt;
    uint64_t n, r, p;
    size_t dklen;
  };
  // The last row has r = 3, so each block is 384 bytes, and a 17-byte output that cuts a 32-byte
  // HMAC result short.
  const Case cases[] = {
      {"", "", 16, 1, 1, 64},
      {"password", "NaCl", 1024, 8, 16, 64},
      {"testpassword", std::string(32, '\xab'), 4096, 8, 6, 32},  // the light key-file cost
      {"x", "salt", 2, 3, 2, 17},                                 // odd r and dklen
  };
  for (const auto& c : cases) {
    auto got = Scrypt(AsBytes(c.pass), AsBytes(c.salt), c.n, c.r, c.p, c.dklen);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(HexEncode(got->span()), OpenSslScrypt(c.pass, c.salt, c.n, c.r, c.p, c.dklen))
        << "N=" << c.n << " r=" << c.r << " p=" << c.p;
  }
  // The first published scrypt vector, spelled out.
  auto empty = Scrypt({}, {}, 16, 1, 1, 64);
  ASSERT_TRUE(empty);
  EXPECT_EQ(HexEncode(empty->span()),
            "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442"
            "fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906");
}

TEST(Scrypt, RejectsMalformedParameters) {
  struct Case {
    uint64_t n, r, p;
    size_t dklen;
  };
  // With r = p = 2^15 the product is exactly 2^30, the first value refused. N = 2^62 is a power of
  // two and passes that check, so it reaches the addressable memory check.
  const Case cases[] = {
      {0, 8, 1, 32},  {1, 8, 1, 32},           {1000, 8, 1, 32},  // N not a power of two above 1
      {16, 0, 1, 32}, {16, 8, 0, 32},          {16, 1u << 15, 1u << 15, 32},
      {16, 8, 1, 0},  {uint64_t(1) << 62, 8, 1, 32},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Scrypt(AsBytes("p"), AsBytes("s"), c.n, c.r, c.p, c.dklen))
        << "N=" << c.n << " r=" << c.r << " p=" << c.p << " dklen=" << c.dklen;
  }
}

TEST(Pbkdf2, KnownAnswerAndBounds) {
  // The first PBKDF2-HMAC-SHA256 vector in common use (one iteration).
  auto got = Pbkdf2HmacSha256(AsBytes("password"), AsBytes("salt"), 1, 32);
  ASSERT_TRUE(got);
  EXPECT_EQ(HexEncode(got->span()), "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
  EXPECT_FALSE(Pbkdf2HmacSha256(AsBytes("p"), AsBytes("s"), 0, 32));
  // 2^40 does not fit OpenSSL's int count and would be cut to 0 by a plain cast, so it has to be
  // refused beforehand.
  EXPECT_FALSE(Pbkdf2HmacSha256(AsBytes("p"), AsBytes("s"), uint64_t(1) << 40, 32));
  EXPECT_FALSE(Pbkdf2HmacSha256(AsBytes("p"), AsBytes("s"), 1, 0));
}

}  // namespace
}  // namespace tarncore::accounts::keystore
