/*
 * Builds keys from a random scalar, a given secret, a PrivateKey or an encrypted file, and signs
 * with them. Every route ends in KeyFromSecret, which validates the scalar and derives the address
 * from it, so a key's address and secret cannot disagree at creation. File encryption and
 * decryption are delegated to the key file functions.
 */
#include "tarncore/accounts/keystore/key.h"

#include <secp256k1.h>

#include <array>

#include "support/go_format.h"
#include "tarncore/accounts/keystore/random.h"
#include "tarncore/crypto/secp256k1/secp256k1.h"
#include "tarncore/crypto/sha3/keccak.h"

namespace tarncore::accounts::keystore {
namespace {

constexpr size_t kSecretSize = 32;

// The address of a secret, computed by the library from the raw scalar so
// that no copy of the secret is made outside wiped buffers.
support::Result<common::Address> AddressOf(std::span<const uint8_t> secret) {
  const secp256k1_context* ctx = crypto::secp256k1::Context();
  // The length is tested first because the library reads 32 bytes from a bare pointer.
  if (secret.size() != kSecretSize || secp256k1_ec_seckey_verify(ctx, secret.data()) != 1) {
    return support::Fail(crypto::secp256k1::ErrInvalidKey);
  }
  secp256k1_pubkey pub;
  if (secp256k1_ec_pubkey_create(ctx, &pub, secret.data()) != 1) {
    return support::Fail(crypto::secp256k1::ErrInvalidKey);
  }
  std::array<uint8_t, 65> encoded;
  size_t len = encoded.size();
  secp256k1_ec_pubkey_serialize(ctx, encoded.data(), &len, &pub, SECP256K1_EC_UNCOMPRESSED);
  // The uncompressed encoding is a tag byte followed by 64 bytes of coordinates. The tag is left
  // out of the hash, and skipping 12 of the 32 hash bytes leaves the 20-byte address.
  const auto hash = crypto::sha3::Keccak256(std::span(encoded).subspan(1));
  return common::BytesToAddress(std::span(hash).subspan(12));
}

}  // namespace

support::Result<Key> KeyFromSecret(std::span<const uint8_t> secret, const Uuid& id) {
  auto address = AddressOf(secret);
  if (!address) return support::Fail(address.error());
  return Key{id, *address, SecureBytes::Copy(secret)};
}

support::Result<Key> NewKey() {
  auto id = Uuid::NewRandom();
  if (!id) return support::Fail(id.error());
  SecureBytes secret(kSecretSize);
  // A random 32-byte string is a valid scalar but with negligible odds.
  for (;;) {
    // A failing random source ends the loop at once; only a rejected scalar leads to another draw,
    // which overwrites the whole buffer.
    if (support::Error err = RandomBytes(secret.span())) return support::Fail(err);
    auto key = KeyFromSecret(secret.span(), *id);
    if (key) return key;
  }
}

support::Result<Key> KeyFromECDSA(const crypto::PrivateKey& priv) {
  auto id = Uuid::NewRandom();
  if (!id) return support::Fail(id.error());
  crypto::Bytes d = crypto::FromECDSA(priv);
  auto key = KeyFromSecret(d, *id);
  // KeyFromSecret has made its own copy, so this plain byte buffer is cleared whether or not a key
  // was built.
  WipeBytes(d);
  return key;
}

support::Result<std::string> EncryptKey(const Key& key, std::string_view passphrase, uint64_t n, uint64_t p) {
  return EncryptKeyFile(key.PrivateKey.span(), key.Address, key.Id, passphrase, n, p);
}

support::Result<Key> DecryptKey(std::string_view json, std::string_view passphrase) {
  auto content = DecryptKeyFile(json, passphrase);
  if (!content) return support::Fail(content.error());
  // The address is recomputed from the decrypted secret; an address stated in the file plays no
  // part.
  return KeyFromSecret(content->secret.span(), content->id);
}

support::Result<crypto::secp256k1::Signature> SignHashWithKey(std::span<const uint8_t> hash, const Key& key) {
  if (hash.size() != 32) {
    return support::Fail(support::Errorf("hash is required to be exactly 32 bytes (%d)", hash.size()));
  }
  return crypto::secp256k1::Sign(hash, key.PrivateKey.span());
}

}  // namespace tarncore::accounts::keystore
