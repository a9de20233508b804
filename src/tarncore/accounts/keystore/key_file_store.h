// KeyFileStore: encrypted key files in one directory, with the scrypt cost
// used for files it writes.
//
// Stateless apart from its settings: thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/result.h"
#include "tarncore/accounts/keystore/key.h"
#include "tarncore/common/types.h"

namespace tarncore::accounts::keystore {

class KeyFileStore {
 public:
  // keydir: an absolute directory path (it need not exist yet).
  KeyFileStore(std::string keydir, uint64_t scrypt_n, uint64_t scrypt_p)
      : keydir_(std::move(keydir)), scrypt_n_(scrypt_n), scrypt_p_(scrypt_p) {}

  // Reads and decrypts a key file that should hold the key of address.
  // Errors: file and decryption errors as they are, "key content mismatch:
  // have account %x, want %x".
  support::Result<Key> GetKey(const common::Address& address, const std::string& filename,
                              std::string_view passphrase) const;
  // Encrypts key with passphrase and writes it atomically to filename.
  support::Error StoreKey(const std::string& filename, const Key& key, std::string_view passphrase) const;
  // A file name relative to the key directory; absolute paths stay as they are.
  std::string JoinPath(const std::string& filename) const;

  const std::string& keydir() const { return keydir_; }
  uint64_t scrypt_n() const { return scrypt_n_; }
  uint64_t scrypt_p() const { return scrypt_p_; }

 private:
  const std::string keydir_;
  const uint64_t scrypt_n_;
  const uint64_t scrypt_p_;
};

}  // namespace tarncore::accounts::keystore
