/*
 * Turns a 32-byte secret into an encrypted JSON key file and back. Writing draws a salt and IV,
 * derives a key with scrypt, encrypts, and computes a MAC over the ciphertext. Reading validates
 * the version and field sizes, bounds the derivation parameters, derives the key, and compares the
 * MAC before decrypting. Both directions share Mac and the same split of the derived key: bytes 0
 * to 15 serve encryption, bytes 16 to 31 the MAC.
 */
#include "tarncore/accounts/keystore/key_file.h"

#include <openssl/crypto.h>

#include <array>
#include <vector>

#include "support/go_format.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/json_codec.h"
#include "support/json_writer.h"
#include "tarncore/accounts/keystore/aes.h"
#include "tarncore/accounts/keystore/kdf.h"
#include "tarncore/accounts/keystore/random.h"
#include "tarncore/crypto/sha3/keccak.h"

namespace tarncore::accounts::keystore {
namespace {

using support::Fail;
using support::JsonValue;

constexpr size_t kSecretSize = 32;
constexpr size_t kMacSize = 32;
constexpr size_t kSaltSize = 32;
constexpr uint64_t kScryptR = 8;

support::Error Invalid(std::string_view what) { return support::Errorf("invalid key file: %s", what); }

// Key files are written by many programs; member names are matched without
// regard to case, as lenient JSON readers do.
const JsonValue* Member(const JsonValue& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const JsonValue* v = obj.Find(key, /*fold_case=*/true);
  // A JSON null counts as absent, so callers handle one case for both.
  return v && !v->is_null() ? v : nullptr;
}

support::Result<std::string> Text(const JsonValue& obj, std::string_view key) {
  const JsonValue* v = Member(obj, key);
  // An absent member reads as an empty string, not an error. Callers that need a particular value
  // find out when they compare it, so a missing "kdf" ends as an unsupported KDF.
  if (!v) return std::string();
  if (!v->is_string()) return Fail(Invalid(support::GoFormat("%s must be a string", key)));
  return v->text();
}

support::Result<std::vector<uint8_t>> Hex(const JsonValue& obj, std::string_view key) {
  auto text = Text(obj, key);
  if (!text) return Fail(text.error());
  auto bytes = support::HexDecode(*text);
  if (!bytes) return Fail(Invalid(support::GoFormat("%s is not hex", key)));
  return std::move(*bytes);
}

support::Result<uint64_t> Number(const JsonValue& obj, std::string_view key) {
  const JsonValue* v = Member(obj, key);
  // Unlike Text, absence is an error here: a cost or length must be stated by the file, not
  // defaulted.
  if (!v) return Fail(Invalid(support::GoFormat("%s is missing", key)));
  uint64_t out = 0;
  if (support::Error err = support::FromJson(*v, out)) return Fail(err);
  return out;
}

// Picks the derivation function named in the file and runs it with the file's own parameters. All
// of them are checked before the expensive call, since Scrypt and Pbkdf2HmacSha256 check form but
// not cost.
support::Result<SecureBytes> DeriveKey(const JsonValue& crypto, std::string_view passphrase) {
  auto kdf = Text(crypto, "kdf");
  if (!kdf) return Fail(kdf.error());
  const JsonValue* params = Member(crypto, "kdfparams");
  static const JsonValue kEmpty = JsonValue::Object();
  if (!params) params = &kEmpty;
  const auto pass = support::AsBytes(passphrase);

  if (*kdf != "scrypt" && *kdf != "pbkdf2") return Fail(support::Errorf("Unsupported KDF: %s", *kdf));
  auto salt = Hex(*params, "salt");
  if (!salt) return Fail(salt.error());
  auto dklen = Number(*params, "dklen");
  if (!dklen) return Fail(dklen.error());
  // The lower bound of 32 is what lets Mac and the decryption code slice bytes 0 to 31 without
  // checking the length again.
  if (*dklen < kMinDerivedKeyLength || *dklen > kMaxDerivedKeyLength) {
    return Fail(Invalid("dklen out of range"));
  }

  // The standard cost N = 2^18, r = 8, p = 1 gives work 2^21 and memory 128 * 8 * 2^18 = 2^28
  // bytes, both within bounds. Once each factor is at most 2^24, N * r is at most 2^48; once that
  // product is bounded too, multiplying by p or by 128 also fits in 64 bits.
  if (*kdf == "scrypt") {
    auto n = Number(*params, "n");
    if (!n) return Fail(n.error());
    auto r = Number(*params, "r");
    if (!r) return Fail(r.error());
    auto p = Number(*params, "p");
    if (!p) return Fail(p.error());
    // Checked in this order so that no product below can overflow.
    if (*n < 2 || (*n & (*n - 1)) != 0 || *r == 0 || *p == 0 || *n > kMaxScryptWork || *r > kMaxScryptWork ||
        *p > kMaxScryptWork || *n * *r > kMaxScryptWork || *n * *r * *p > kMaxScryptWork ||
        128 * *r * *n > kMaxKdfMemory) {
      return Fail(Invalid("scrypt parameters out of range"));
    }
    return Scrypt(pass, *salt, *n, *r, *p, *dklen);
  }

  auto prf = Text(*params, "prf");
  if (!prf) return Fail(prf.error());
  if (*prf != "hmac-sha256") return Fail(support::Errorf("Unsupported PBKDF2 PRF: %s", *prf));
  auto c = Number(*params, "c");
  if (!c) return Fail(c.error());
  if (*c == 0 || *c > kMaxPbkdf2Iterations) return Fail(Invalid("pbkdf2 iteration count out of range"));
  return Pbkdf2HmacSha256(pass, *salt, *c, *dklen);
}

// Keccak-256 over the second half of the derived key followed by the ciphertext. Because it covers
// the ciphertext and not the secret, a wrong passphrase is detected without decrypting anything.
// The derived key must hold at least 32 bytes.
std::array<uint8_t, 32> Mac(const SecureBytes& derived, std::span<const uint8_t> ciphertext) {
  auto sponge = crypto::sha3::NewKeccak256();
  sponge.Write(derived.subspan(16, 16));
  sponge.Write(ciphertext);
  std::array<uint8_t, 32> mac;
  sponge.Sum(mac);
  return mac;
}

}  // namespace

support::Result<std::string> EncryptKeyFile(std::span<const uint8_t> secret, const common::Address& address,
                                            const Uuid& id, std::string_view passphrase, uint64_t n,
                                            uint64_t p) {
  // Both values are drawn afresh on each call, so encrypting one secret twice under the same
  // passphrase gives unrelated files. CTR mode depends on this: repeating a key and IV pair would
  // repeat the keystream.
  std::array<uint8_t, kSaltSize> salt;
  std::array<uint8_t, kAesBlockSize> iv;
  if (support::Error err = RandomBytes(salt)) return Fail(err);
  if (support::Error err = RandomBytes(iv)) return Fail(err);
  auto derived = Scrypt(support::AsBytes(passphrase), salt, n, kScryptR, p, kMinDerivedKeyLength);
  if (!derived) return Fail(derived.error());
  // CTR adds no fill, so a 32-byte secret gives the 32-byte ciphertext that the version 3 reader
  // insists on.
  auto ciphertext = Aes128Ctr(derived->subspan(0, 16), iv, secret);
  if (!ciphertext) return Fail(ciphertext.error());
  const auto mac = Mac(*derived, ciphertext->span());

  std::string out;
  support::JsonWriter w(out);
  w.BeginObject();
  w.Key("address").String(support::HexEncode(address.array()));
  w.Key("crypto").BeginObject();
  w.Key("cipher").String("aes-128-ctr");
  w.Key("ciphertext").String(support::HexEncode(ciphertext->span()));
  w.Key("cipherparams").BeginObject().Key("iv").String(support::HexEncode(iv)).EndObject();
  w.Key("kdf").String("scrypt");
  w.Key("kdfparams").BeginObject();
  // The cost and salt are stored in the clear because a reader needs them to derive the same key
  // from the passphrase.
  w.Key("n").Uint(n).Key("r").Uint(kScryptR).Key("p").Uint(p).Key("dklen").Uint(kMinDerivedKeyLength);
  w.Key("salt").String(support::HexEncode(salt));
  w.EndObject();
  w.Key("mac").String(support::HexEncode(mac));
  w.EndObject();
  w.Key("id").String(id.String());
  w.Key("version").Uint(3);
  w.EndObject();
  return out;
}

support::Result<KeyFileContent> DecryptKeyFile(std::string_view json, std::string_view passphrase) {
  auto doc = support::ParseJson(json);
  if (!doc) return Fail(doc.error());
  if (!doc->is_object()) return Fail(support::JsonTypeError(*doc, "keystore key file"));

  const JsonValue* version = Member(*doc, "version");
  // Version 1 is recognised only as the string "1" and version 3 only as a number, so a numeric 1
  // or a string "3" is refused below.
  const bool v1 = version && version->is_string() && version->text() == "1";
  if (!v1) {
    uint64_t number = 0;
    if (!version || !version->is_number() || support::FromJson(*version, number) || number != 3) {
      return Fail(support::Errorf("Version not supported: %v", version ? version->text() : "none"));
    }
  }
  const JsonValue* section = Member(*doc, "crypto");
  if (!section || !section->is_object()) return Fail(Invalid("crypto must be an object"));
  // The cipher name is checked for version 3 only; a version 1 file is decrypted with AES-128-CBC
  // whatever name it carries.
  if (!v1) {
    auto cipher = Text(*section, "cipher");
    if (!cipher) return Fail(cipher.error());
    if (*cipher != "aes-128-ctr") return Fail(support::Errorf("Cipher not supported: %v", *cipher));
  }

  auto mac = Hex(*section, "mac");
  if (!mac) return Fail(mac.error());
  static const JsonValue kEmpty = JsonValue::Object();
  const JsonValue* cipherparams = Member(*section, "cipherparams");
  auto iv = Hex(cipherparams ? *cipherparams : kEmpty, "iv");
  if (!iv) return Fail(iv.error());
  auto ciphertext = Hex(*section, "ciphertext");
  if (!ciphertext) return Fail(ciphertext.error());
  // Cheap checks first: a malformed file must not cost a key derivation.
  if (mac->size() != kMacSize) return Fail(Invalid("mac must be 32 bytes"));
  if (iv->size() != kAesBlockSize) return Fail(Invalid("iv must be 16 bytes"));
  // PKCS#7 always adds fill, so a 32-byte secret, already two whole blocks, gains a third and
  // becomes 48 bytes in version 1.
  const bool length_ok = v1 ? ciphertext->size() == kSecretSize || ciphertext->size() == kSecretSize + 16
                            : ciphertext->size() == kSecretSize;
  if (!length_ok) return Fail(Invalid("ciphertext has the wrong length"));

  auto derived = DeriveKey(*section, passphrase);
  if (!derived) return Fail(derived.error());
  const auto want = Mac(*derived, *ciphertext);
  // The comparison takes the same time wherever the first difference lies. It reads 32 bytes from
  // both sides, which the earlier size check on the file's MAC guarantees.
  if (CRYPTO_memcmp(want.data(), mac->data(), kMacSize) != 0) return Fail(ErrDecrypt);

  KeyFileContent content;
  if (!v1) {
    auto plain = Aes128Ctr(derived->subspan(0, 16), *iv, *ciphertext);
    if (!plain) return Fail(plain.error());
    content.secret = std::move(*plain);
  } else {
    // Version 1 does not use the first half of the derived key directly: it hashes it and takes
    // the first 16 bytes as the AES key. The hash is wiped before the result is examined, so the
    // error path clears it too.
    auto aes_key = crypto::sha3::Keccak256(derived->subspan(0, 16));
    auto padded = Aes128CbcDecrypt(std::span(aes_key).first(16), *iv, *ciphertext);
    WipeBytes(aes_key);
    if (!padded) return Fail(padded.error());
    auto plain = Pkcs7Unpad(padded->span());
    if (!plain) return Fail(ErrDecrypt);
    content.secret = std::move(*plain);
  }
  // For version 1 the true length is known only now, after the fill has been removed.
  if (content.secret.size() != kSecretSize) return Fail(Invalid("the private key must be 32 bytes"));
  // The id is not needed to recover the secret, so one that is absent, not a string or unparsable
  // leaves a zero id and does not fail the call.
  if (auto id = Text(*doc, "id"); id) {
    content.id = Uuid::Parse(*id).value_or(Uuid{});
  }
  return content;
}

}  // namespace tarncore::accounts::keystore
