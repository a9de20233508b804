/*
 * Checks key-file encryption and decryption against a second implementation, conformance vectors
 * and files built by hand. EncryptKeyFile's output is read back twice, by DecryptKeyFile and by a
 * decryptor made from OpenSSL calls, so that a mistake shared by the project's own writer and
 * reader still shows. Unsupported and malformed files come from editing one small template as
 * text, each paired with the exact error message expected. The conformance vectors are loaded
 * through testutil, and their test is skipped when they cannot be read. Uuid parsing and
 * generation are covered last.
 */
#include "tarncore/accounts/keystore/key_file.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/json.h"
#include "tarncore/accounts/keystore/testutil.h"
#include "tarncore/crypto/sha3/keccak.h"

namespace tarncore::accounts::keystore {
namespace {

using support::HexDecode;
using support::HexEncode;

// Unwraps the decoded bytes without a check, so it is meant for well-formed hex only.
std::vector<uint8_t> Hex(const std::string& s) { return HexDecode(s).value(); }

// Changes the first occurrence only. A missing pattern is recorded as a failure, because the
// unchanged text would otherwise be used as if it had been edited.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// A second, independent reading of a version-3 file: OpenSSL's own scrypt
// and AES, following the published algorithm step by step.
std::string IndependentDecrypt(const std::string& json, const std::string& pass) {
  auto doc = support::ParseJson(json).value();
  const auto& crypto = *doc.Find("crypto");
  const auto& params = *crypto.Find("kdfparams");
  EXPECT_EQ(crypto.Find("kdf")->text(), "scrypt");
  EXPECT_EQ(crypto.Find("cipher")->text(), "aes-128-ctr");
  const auto salt = Hex(params.Find("salt")->text());
  // The derived key must have at least 32 bytes: bytes 0 to 15 are the AES key and bytes 16 to 31
  // go into the MAC.
  std::vector<uint8_t> dk(std::stoul(params.Find("dklen")->text()));
  // OpenSSL refuses the derivation when it needs more memory than the limit given, here 1 GiB.
  // Scrypt takes roughly 128 * n * r bytes, so n = 262144 with r = 8 needs about 256 MiB and fits.
  EXPECT_EQ(EVP_PBE_scrypt(pass.data(), pass.size(), salt.data(), salt.size(), std::stoull(params.Find("n")->text()),
                           std::stoull(params.Find("r")->text()), std::stoull(params.Find("p")->text()),
                           uint64_t(1) << 30, dk.data(), dk.size()),
            1);
  const auto ciphertext = Hex(crypto.Find("ciphertext")->text());
  // The MAC covers the ciphertext, not the plaintext, so a wrong passphrase shows up before
  // anything is decrypted.
  std::vector<uint8_t> mac_input(dk.begin() + 16, dk.begin() + 32);
  mac_input.insert(mac_input.end(), ciphertext.begin(), ciphertext.end());
  EXPECT_EQ(HexEncode(crypto::sha3::Keccak256(mac_input)), crypto.Find("mac")->text());
  const auto iv = Hex(crypto.Find("cipherparams")->Find("iv")->text());
  // CTR is a stream mode: the plaintext is as long as the ciphertext and carries no fill, so the
  // update call alone completes the decryption.
  std::vector<uint8_t> plain(ciphertext.size());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, dk.data(), iv.data());
  EVP_DecryptUpdate(ctx, plain.data(), &n, ciphertext.data(), static_cast<int>(ciphertext.size()));
  EVP_CIPHER_CTX_free(ctx);
  return HexEncode(plain);
}

// Written without a 0x prefix, so that it compares directly with the output of HexEncode.
const std::string kSecret = "7a25969b6df2f315f2043eb0f401fbfeb10f706daca2550f2252c6a893e915ba";
const common::Address kAddress = common::HexToAddress("0x008aeeda4d805471df9b2a5b0f38a0c3bcba786b");

TEST(KeyFile, WrittenFilesDecryptHereAndIndependently) {
  const Uuid id = Uuid::NewRandom().value();
  auto json = EncryptKeyFile(Hex(kSecret), kAddress, id, "foo", kLightScryptN, kLightScryptP);
  ASSERT_TRUE(json) << json.error().Text();

  auto doc = support::ParseJson(*json).value();
  // Comparing the whole list of names makes an added field fail as well as a missing one.
  EXPECT_EQ(doc.keys(), (std::vector<std::string>{"address", "crypto", "id", "version"}));
  EXPECT_EQ(doc.Find("address")->text(), "008aeeda4d805471df9b2a5b0f38a0c3bcba786b");
  EXPECT_EQ(doc.Find("version")->text(), "3");
  EXPECT_EQ(doc.Find("id")->text(), id.String());
  EXPECT_EQ(doc.Find("crypto")->keys(),
            (std::vector<std::string>{"cipher", "ciphertext", "cipherparams", "kdf", "kdfparams", "mac"}));

  // A round trip through the project's own code alone would pass even if both directions shared
  // the same error.
  EXPECT_EQ(IndependentDecrypt(*json, "foo"), kSecret);

  auto content = DecryptKeyFile(*json, "foo");
  ASSERT_TRUE(content) << content.error().Text();
  EXPECT_EQ(HexEncode(content->secret.span()), kSecret);
  EXPECT_EQ(content->id, id);

  auto wrong = DecryptKeyFile(*json, "bar");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), ErrDecrypt);
  EXPECT_EQ(wrong.error().Text(), "could not decrypt key with given passphrase");
}

TEST(KeyFile, ConformanceVectorsDecrypt) {
  const auto all = testutil::ReadKeyStoreVectors();
  if (!all) GTEST_SKIP() << testutil::MissingVectorsMessage();
  auto doc = support::ParseJson(*all);
  ASSERT_TRUE(doc);
  // An empty document would let the loop below pass without checking anything.
  ASSERT_FALSE(doc->keys().empty());
  for (size_t i = 0; i < doc->size(); ++i) {
    const auto& test = (*doc)[i];
    // DecryptKeyFile takes text, so the nested key file is handed over as its raw JSON rather than
    // as a parsed value.
    auto content = DecryptKeyFile(test.Find("json")->raw(), test.Find("password")->text());
    ASSERT_TRUE(content) << doc->keys()[i] << ": " << content.error().Text();
    EXPECT_EQ(HexEncode(content->secret.span()), test.Find("priv")->text()) << doc->keys()[i];
  }
}

// A cheap PBKDF2 file for the format checks (the vectors' first case, with
// fewer iterations: every check below happens before or instead of the MAC).
const std::string kPbkdf2File = R"({
  "crypto": {"cipher": "aes-128-ctr", "cipherparams": {"iv": "6087dab2f9fdbbfaddc31a909735c1e6"},
    "ciphertext": "5318b4d5bcd28de64ee5559e671353e16f075ecae9f99c7a79a38af5f869aa46",
    "kdf": "pbkdf2",
    "kdfparams": {"c": 2, "dklen": 32, "prf": "hmac-sha256",
                  "salt": "ae3cd4e7013836a3df6bd7241b12db061dbe2c6785853cce422d148a624ce0bd"},
    "mac": "517ead924a9d0dc3124507e3393d175ce3ff7c1e96529c6c555ce9e51205e9b2"},
  "id": "3198bc9c-6672-5ab3-d995-4942343ae5b6", "version": 3})";

TEST(KeyFile, RejectsUnsupportedAndHostileFiles) {
  // Only the KDF name and its parameters change; the ciphertext and MAC still belong to the PBKDF2
  // file. That is enough here, because the cases built on it must fail on their parameters before
  // the MAC matters.
  const std::string scrypt = Replace(Replace(kPbkdf2File, R"("kdf": "pbkdf2")", R"("kdf": "scrypt")"),
                                     R"("c": 2, "dklen": 32, "prf": "hmac-sha256")",
                                     R"("n": 2, "r": 1, "p": 1, "dklen": 32)");
  struct Case {
    std::string json;
    std::string error;
  };
  // The unmodified template is itself a case: it gets as far as the MAC and fails there, which
  // shows that the other errors come from the edits. Removing "517ead92" leaves 28 bytes of valid
  // hex, a length error, while putting "zz" there makes it invalid hex. For the memory case, 128 *
  // 2097152 * 8 is 2^31 bytes. The case with p = 16 needs only 2^28 bytes, so it has to be refused
  // for its work, not its memory.
  const Case cases[] = {
      {Replace(kPbkdf2File, R"("cipher": "aes-128-ctr")", R"("cipher": "aes-128-cbc")"),
       "Cipher not supported: aes-128-cbc"},
      {Replace(kPbkdf2File, R"("version": 3)", R"("version": 2)"), "Version not supported: 2"},
      {Replace(kPbkdf2File, R"("kdf": "pbkdf2")", R"("kdf": "argon2")"), "Unsupported KDF: argon2"},
      {Replace(kPbkdf2File, R"("prf": "hmac-sha256")", R"("prf": "hmac-sha512")"),
       "Unsupported PBKDF2 PRF: hmac-sha512"},
      {kPbkdf2File, "could not decrypt key with given passphrase"},
      {Replace(kPbkdf2File, R"("c": 2)", R"("c": 100000000)"), "invalid key file: pbkdf2 iteration count out of range"},
      {Replace(kPbkdf2File, R"("c": 2)", R"("c": 0)"), "invalid key file: pbkdf2 iteration count out of range"},
      {Replace(kPbkdf2File, R"("dklen": 32)", R"("dklen": 16)"), "invalid key file: dklen out of range"},
      {Replace(kPbkdf2File, R"("dklen": 32)", R"("dklen": 1000000000)"), "invalid key file: dklen out of range"},
      {Replace(kPbkdf2File, "6087dab2f9fdbbfaddc31a909735c1e6", "6087dab2"), "invalid key file: iv must be 16 bytes"},
      {Replace(kPbkdf2File, "5318b4d5", ""), "invalid key file: ciphertext has the wrong length"},
      {Replace(kPbkdf2File, "517ead92", "zz"), "invalid key file: mac is not hex"},
      {Replace(kPbkdf2File, "517ead92", ""), "invalid key file: mac must be 32 bytes"},
      {Replace(scrypt, R"("n": 2)", R"("n": 3)"), "invalid key file: scrypt parameters out of range"},
      {Replace(scrypt, R"("n": 2)", R"("n": 1073741824)"), "invalid key file: scrypt parameters out of range"},
      {Replace(scrypt, R"("r": 1)", R"("r": 4294967296)"), "invalid key file: scrypt parameters out of range"},
      {Replace(scrypt, R"("p": 1)", R"("p": 0)"), "invalid key file: scrypt parameters out of range"},
      // 2 GiB of memory; 16 times the standard work.
      {Replace(Replace(scrypt, R"("n": 2)", R"("n": 2097152)"), R"("r": 1)", R"("r": 8)"),
       "invalid key file: scrypt parameters out of range"},
      {Replace(Replace(Replace(scrypt, R"("n": 2)", R"("n": 262144)"), R"("r": 1)", R"("r": 8)"), R"("p": 1)",
               R"("p": 16)"),
       "invalid key file: scrypt parameters out of range"},
      {Replace(scrypt, R"("n": 2)", R"("n": -2)"), "json: cannot unmarshal number -2 into value of type uint64"},
      {"[1]", "json: cannot unmarshal array into value of type keystore key file"},
  };
  // The message doubles as the label of a case, since the cases have no names.
  for (const auto& c : cases) {
    auto got = DecryptKeyFile(c.json, "testpassword");
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().Text(), c.error);
  }
}

// A version-1 file built here with OpenSSL: PBKDF2, AES-128-CBC with PKCS#7
// fill under the first half of Keccak-256 of the first derived half.
TEST(KeyFile, ReadsVersionOne) {
  const std::string pass = "v1pass";
  const auto salt = Hex("0102030405060708");
  std::vector<uint8_t> dk(32);
  ASSERT_EQ(PKCS5_PBKDF2_HMAC(pass.data(), static_cast<int>(pass.size()), salt.data(), static_cast<int>(salt.size()),
                              16, EVP_sha256(), 32, dk.data()),
            1);
  // Hashing the first 16 derived bytes gives 32 bytes, of which AES-128 uses the first 16 as its
  // key.
  const auto aes_key = crypto::sha3::Keccak256(std::span(dk).first(16));
  const auto iv = Hex("000102030405060708090a0b0c0d0e0f");
  const auto secret = Hex(kSecret);
  // PKCS#7 adds a whole block when the input already fills its last one: 32 bytes of secret become
  // 32 + 16 = 48.
  std::vector<uint8_t> ciphertext(48);
  int n = 0, tail = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, aes_key.data(), iv.data());
  EVP_EncryptUpdate(ctx, ciphertext.data(), &n, secret.data(), 32);
  // The final call writes the fill block after the n bytes already produced, so n is 32 and tail
  // is 16.
  EVP_EncryptFinal_ex(ctx, ciphertext.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  ASSERT_EQ(n + tail, 48);
  // As in version 3, the MAC input is the second half of the derived key followed by the
  // ciphertext.
  std::vector<uint8_t> mac_input(dk.begin() + 16, dk.end());
  mac_input.insert(mac_input.end(), ciphertext.begin(), ciphertext.end());
  // Field names are capitalised here and the version is a string, unlike in the version-3
  // template; the reader has to accept both forms.
  const std::string json = R"({"Crypto": {"Cipher": "aes-128-cbc", "CipherText": ")" + HexEncode(ciphertext) +
                           R"(", "CipherParams": {"IV": ")" + HexEncode(iv) +
                           R"("}, "KeyHeader": {"Kdf": "pbkdf2"}, "Kdf": "pbkdf2", "KdfParams": {"C": 16, "DkLen": 32,
                           "Prf": "hmac-sha256", "Salt": "0102030405060708"}, "MAC": ")" +
                           HexEncode(crypto::sha3::Keccak256(mac_input)) +
                           R"("}, "Id": "5b8b6c8e-7e1f-4f0e-9a7d-1f2e3d4c5b6a", "Version": "1"})";
  auto content = DecryptKeyFile(json, pass);
  ASSERT_TRUE(content) << content.error().Text();
  EXPECT_EQ(HexEncode(content->secret.span()), kSecret);
  EXPECT_EQ(content->id.String(), "5b8b6c8e-7e1f-4f0e-9a7d-1f2e3d4c5b6a");
  EXPECT_EQ(DecryptKeyFile(json, "other").error(), ErrDecrypt);
}

TEST(Uuid, TextFormRoundTripsAndNewOnesAreVersion4) {
  // Parsing accepts upper case and printing gives lower case. The third group starts with 5, so
  // Parse must not insist on version 4.
  auto id = Uuid::Parse("3198BC9C-6672-5ab3-d995-4942343ae5b6");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->String(), "3198bc9c-6672-5ab3-d995-4942343ae5b6");
  // In turn: empty, no hyphens, a last character that is not a hex digit, and a plus sign where a
  // hyphen belongs.
  for (const char* bad : {"", "3198bc9c66725ab3d9954942343ae5b6", "3198bc9c-6672-5ab3-d995-4942343ae5bz",
                          "3198bc9c-6672-5ab3+d995-4942343ae5b6"}) {
    EXPECT_FALSE(Uuid::Parse(bad)) << bad;
  }
  const Uuid a = Uuid::NewRandom().value(), b = Uuid::NewRandom().value();
  EXPECT_NE(a, b);
  // Hyphens stand at positions 8, 13, 18 and 23, so position 14 is the version digit and position
  // 19 holds the variant. The variant's top two bits are 10, which leaves 8, 9, a or b.
  EXPECT_EQ(a.String()[14], '4');
  EXPECT_NE(std::string("89ab").find(a.String()[19]), std::string::npos);
}

}  // namespace
}  // namespace tarncore::accounts::keystore
