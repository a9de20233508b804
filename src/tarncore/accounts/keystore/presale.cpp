/*
 * Turns a presale wallet's JSON into a key: the fields are checked, the seed is decrypted with a
 * key derived from the password, and its hash becomes the private key. The address in the file is
 * the final proof that the password was right.
 */
#include "tarncore/accounts/keystore/presale.h"

#include "support/hex.h"
#include "support/json.h"
#include "tarncore/accounts/keystore/aes.h"
#include "tarncore/accounts/keystore/kdf.h"
#include "tarncore/crypto/sha3/keccak.h"

namespace tarncore::accounts::keystore {
namespace {

constexpr uint64_t kPreSaleIterations = 2000;

support::Error Invalid(const char* what) { return support::Error::New(std::string("invalid presale wallet: ") + what); }

}  // namespace

support::Result<Key> DecryptPreSaleKey(std::string_view json, std::string_view password) {
  auto doc = support::ParseJson(json);
  if (!doc) return support::Fail(doc.error());
  // A document that is not an object leaves both pointers null and so fails the string checks
  // below.
  const support::JsonValue* encseed = doc->is_object() ? doc->Find("encseed", true) : nullptr;
  const support::JsonValue* ethaddr = doc->is_object() ? doc->Find("ethaddr", true) : nullptr;
  if (!encseed || !encseed->is_string()) return support::Fail(Invalid("encseed must be a string"));
  if (!ethaddr || !ethaddr->is_string()) return support::Fail(Invalid("ethaddr must be a string"));
  auto seed = support::HexDecode(encseed->text());
  if (!seed) return support::Fail(Invalid("encseed is not hex"));
  common::UnprefixedAddress want;
  if (support::Error err = want.UnmarshalText(ethaddr->text())) return support::Fail(err);
  // The IV and at least one block of ciphertext.
  if (seed->size() < 2 * kAesBlockSize || seed->size() % kAesBlockSize != 0) {
    return support::Fail(Invalid("encseed has the wrong length"));
  }

  auto aes_key = Pbkdf2HmacSha256(support::AsBytes(password), support::AsBytes(password), kPreSaleIterations,
                                  kAesKeySize);
  if (!aes_key) return support::Fail(aes_key.error());
  const std::span<const uint8_t> all(*seed);
  auto padded = Aes128CbcDecrypt(aes_key->span(), all.first(kAesBlockSize), all.subspan(kAesBlockSize));
  if (!padded) return support::Fail(padded.error());
  auto plain = Pkcs7Unpad(padded->span());
  // Wrong passwords mostly fail here, as bad padding.
  if (!plain) return support::Fail(ErrDecrypt);
  auto secret = crypto::sha3::Keccak256(plain->span());
  auto id = Uuid::NewRandom();
  if (!id) return support::Fail(id.error());
  auto key = KeyFromSecret(secret, *id);
  // Wiped before the result is examined, so success and failure both clear it.
  WipeBytes(secret);
  // Catches a wrong password whose output happens to end in valid padding.
  if (!key || key->Address != common::Address(want.array())) return support::Fail(ErrDecrypt);
  return key;
}

}  // namespace tarncore::accounts::keystore
