// Key: a decrypted account key.
//
// The secret scalar lives only in a SecureBytes buffer, so it is wiped when
// the key is released (or earlier, by Wipe). Keys are created from the
// system's random source, from a 32-byte secret, or by decrypting a key
// file; the address always comes from the secret's public key.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "support/result.h"
#include "tarncore/accounts/keystore/key_file.h"
#include "tarncore/accounts/keystore/secure_bytes.h"
#include "tarncore/accounts/keystore/uuid.h"
#include "tarncore/common/types.h"
#include "tarncore/crypto/crypto.h"

namespace tarncore::accounts::keystore {

struct Key {
  Uuid Id;
  common::Address Address;
  SecureBytes PrivateKey;  // the secp256k1 secret scalar, 32 bytes big-endian

  // Zeroes and frees the secret.
  void Wipe() { PrivateKey.Wipe(); }
};

// A new key from the system's cryptographic random source, with a random id.
support::Result<Key> NewKey();

// The key of a 32-byte secret scalar. Errors: a secret that is not 32 bytes
// or not a valid scalar (zero, or not below the curve order).
support::Result<Key> KeyFromSecret(std::span<const uint8_t> secret, const Uuid& id);

// The key of a crypto::PrivateKey, with a random id.
support::Result<Key> KeyFromECDSA(const crypto::PrivateKey& priv);

// The key as a version-3 key file with scrypt cost n and p.
support::Result<std::string> EncryptKey(const Key& key, std::string_view passphrase, uint64_t n, uint64_t p);

// Decrypts a key file (see DecryptKeyFile) and builds its key.
support::Result<Key> DecryptKey(std::string_view json, std::string_view passphrase);

// The 65-byte [R || S || V] signature of a 32-byte hash, V being 0 or 1.
// Errors: "hash is required to be exactly 32 bytes (%d)", a key without a
// secret.
support::Result<crypto::secp256k1::Signature> SignHashWithKey(std::span<const uint8_t> hash, const Key& key);

}  // namespace tarncore::accounts::keystore
