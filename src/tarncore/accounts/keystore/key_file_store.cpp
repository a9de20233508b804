/*
 * Turns key files into keys and back; writing encrypts in memory first, so a failed encryption
 * never reaches the file.
 */
#include "tarncore/accounts/keystore/key_file_store.h"

#include <filesystem>

#include "support/go_format.h"
#include "support/hex.h"
#include "tarncore/accounts/keystore/file_io.h"

namespace tarncore::accounts::keystore {

support::Result<Key> KeyFileStore::GetKey(const common::Address& address, const std::string& filename,
                                          std::string_view passphrase) const {
  auto json = ReadKeyFile(filename);
  if (!json) return support::Fail(json.error());
  auto key = DecryptKey(*json, passphrase);
  if (!key) return support::Fail(key.error());
  // Decryption shows only that the passphrase fits the file. The file may still hold another
  // account's key, for instance after a rename, so the address is compared too.
  if (key->Address != address) {
    return support::Fail(support::Errorf("key content mismatch: have account %x, want %x", key->Address, address));
  }
  return key;
}

support::Error KeyFileStore::StoreKey(const std::string& filename, const Key& key,
                                      std::string_view passphrase) const {
  auto json = EncryptKey(key, passphrase, scrypt_n_, scrypt_p_);
  if (!json) return json.error();
  return WriteKeyFile(filename, support::AsBytes(*json));
}

std::string KeyFileStore::JoinPath(const std::string& filename) const {
  const std::filesystem::path path(filename);
  // An account's URL already carries the full path, so joining it again leaves it unchanged.
  if (path.is_absolute()) return filename;
  return (std::filesystem::path(keydir_) / path).string();
}

}  // namespace tarncore::accounts::keystore
