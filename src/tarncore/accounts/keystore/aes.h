// The AES-128 modes key files use, through OpenSSL.
//
// Pure and thread-safe.
#pragma once

#include <cstdint>
#include <span>

#include "support/result.h"
#include "tarncore/accounts/keystore/secure_bytes.h"

namespace tarncore::accounts::keystore {

inline constexpr size_t kAesKeySize = 16;
inline constexpr size_t kAesBlockSize = 16;

// AES-128 in counter mode: the counter block starts at iv and is incremented
// as one 128-bit big-endian number (wrapping modulo 2^128). Encryption and
// decryption are the same operation.
// Errors: key or iv not 16 bytes.
support::Result<SecureBytes> Aes128Ctr(std::span<const uint8_t> key, std::span<const uint8_t> iv,
                                       std::span<const uint8_t> in);

// AES-128-CBC decryption without removing any padding.
// Errors: key or iv not 16 bytes, input not a whole number of blocks.
support::Result<SecureBytes> Aes128CbcDecrypt(std::span<const uint8_t> key, std::span<const uint8_t> iv,
                                              std::span<const uint8_t> in);

// Strips PKCS#7 fill bytes: the number of bytes to drop is the value of the
// last byte (1 to 16), and each of them must hold that value.
// Errors: an empty input or fill bytes that do not follow that rule.
support::Result<SecureBytes> Pkcs7Unpad(std::span<const uint8_t> in);

}  // namespace tarncore::accounts::keystore
