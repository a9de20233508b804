// Keys of the Ethereum presale wallet format:
//   {"encseed": "<hex: 16-byte IV, then AES-128-CBC ciphertext>",
//    "ethaddr": "<40 hex digits>", "email": ..., "btcaddr": ...}
// The AES key is PBKDF2-HMAC-SHA256(password, salt = password, 2000
// iterations, 16 bytes); the PKCS#7-unpadded plaintext is a seed whose
// Keccak-256 is the private key, which must belong to "ethaddr".
#pragma once

#include <string_view>

#include "support/result.h"
#include "tarncore/accounts/keystore/key.h"

namespace tarncore::accounts::keystore {

// Decrypts a presale wallet file into a key with a new random id.
// Errors: JSON and hex syntax errors, a malformed "encseed", ErrDecrypt for a
// wrong password (a bad fill or a key that does not match "ethaddr").
support::Result<Key> DecryptPreSaleKey(std::string_view json, std::string_view password);

}  // namespace tarncore::accounts::keystore
