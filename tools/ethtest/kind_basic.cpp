// Kinds from BasicTests that need only keys and hashes:
//   "keyaddr": keyaddrtest.json, [{seed, key, addr}]: key = Keccak-256(seed)
//              and addr is the address of its public key. (The legacy
//              sig_of_emptystring field verifies against nothing; it is not
//              checked.)
//   "crypto":  crypto.json: "aes_ctr" cases decrypt with AES-CTR from a zero
//              counter, the cipher of the key store's key files.

#include <openssl/evp.h>

#include <memory>

#include "ethtest/runner.h"
#include "support/hex.h"
#include "tarncore/crypto/crypto.h"

namespace ethtest {
namespace {

namespace crypto = tarncore::crypto;

// Each array element is one case, reported under its seed and index. The checks run key, private
// key, address, each using the result of the one before, so the text returned names the first
// stage that differs; an empty string means the case passed.
void RunKeyAddr(const TestFile& file, Reporter& reporter) {
  if (!file.doc.IsArray()) {
    reporter.FileFailure(file.path, "want an array of tests");
    return;
  }
  for (rapidjson::SizeType i = 0; i < file.doc.Size(); ++i) {
    const rapidjson::Value& t = file.doc[i];
    // Read outside the lambda because the seed also names the case. The guard keeps an element
    // that is not an object from being indexed here, so it still reaches the reporter and gets its
    // message there.
    const std::string seed = t.IsObject() && t.HasMember("seed") ? Str(t["seed"]) : "";
    reporter.Case(file, seed, "", i, [&]() -> std::string {
      if (!t.IsObject() || !t.HasMember("key") || !t.HasMember("addr")) return "no seed/key/addr";
      const auto key = crypto::Keccak256(support::AsBytes(seed));
      if (support::HexEncode(key) != Str(t["key"])) return "key " + support::HexEncode(key);
      auto priv = crypto::ToECDSA(key);
      if (!priv) return "key rejected: " + priv.error().Text();
      const std::string addr = support::HexEncode(crypto::PubkeyToAddress(priv->pub));
      if (addr != Str(t["addr"])) return "address " + addr + ", want " + Str(t["addr"]);
      return "";
    });
  }
}

// Returns an empty string on success and an error text otherwise, with the plaintext in out. The
// key length picks the cipher: 16 bytes give AES-128, 32 give AES-256, and anything else, 24
// included, is refused before OpenSSL is called.
std::string AesCtr(const std::vector<uint8_t>& key, const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_ctr() : key.size() == 32 ? EVP_aes_256_ctr() : nullptr;
  if (cipher == nullptr) return "unsupported key length";
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  const uint8_t iv[16] = {};
  // CTR is a stream mode without padding, so 20 bytes in give exactly 20 bytes out, and the update
  // call alone yields them all.
  out.resize(in.size());
  int len = 0;
  // The null test must come first: the short circuit keeps a failed allocation from reaching the
  // init call.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &len, in.data(), static_cast<int>(in.size())) != 1) {
    return "cipher failed";
  }
  return "";
}

// Each member of the top-level object is a case named by its key. A decryption type other than
// "aes_ctr" is reported, not skipped, so a new type in the vectors shows up in the results.
void RunCrypto(const TestFile& file, Reporter& reporter) {
  for (auto it = file.doc.MemberBegin(); it != file.doc.MemberEnd(); ++it) {
    const rapidjson::Value& t = it->value;
    reporter.Case(file, Str(it->name), "", std::nullopt, [&]() -> std::string {
      if (!t.IsObject() || !t.HasMember("decryption_type")) return "no decryption_type";
      const std::string type = Str(t["decryption_type"]);
      if (type != "aes_ctr") return "decryption type " + type + " is not supported";
      auto key = LenientHex(Str(t["key"]));
      auto cipher = LenientHex(Str(t["cipher"]));
      if (!key || !cipher) return "bad hex";
      std::vector<uint8_t> plain;
      if (auto err = AesCtr(*key, *cipher, plain); !err.empty()) return err;
      if (support::HexEncode(plain) != Str(t["payload"])) return "payload " + support::HexEncode(plain);
      return "";
    });
  }
}

// The initializer does the work: RegisterKind runs during static initialization, so nothing here
// has to call it.
const bool kKeyAddr = RegisterKind(
    {"keyaddr", "keys and addresses (BasicTests/keyaddrtest.json)", {"BasicTests/keyaddrtest.json"}, RunKeyAddr});
const bool kCrypto =
    RegisterKind({"crypto", "key-file cipher (BasicTests/crypto.json)", {"BasicTests/crypto.json"}, RunCrypto});

}  // namespace
}  // namespace ethtest
