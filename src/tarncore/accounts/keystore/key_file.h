// The encrypted key file format (JSON), version 3 written and read, version 1
// read only. Stored on disk and exchanged with other wallets: do not change.
//
// Version 3, as this store writes it:
//   {"address": "<40 hex digits>",
//    "crypto": {"cipher": "aes-128-ctr", "ciphertext": "<hex>",
//               "cipherparams": {"iv": "<16 bytes hex>"},
//               "kdf": "scrypt",
//               "kdfparams": {"n": N, "r": 8, "p": P, "dklen": 32, "salt": "<32 bytes hex>"},
//               "mac": "<hex>"},
//    "id": "<uuid>", "version": 3}
// with DK = scrypt(passphrase, salt, N, r, p, dklen),
//      ciphertext = AES-128-CTR(key DK[0..16], iv) over the 32-byte secret,
//      mac = Keccak-256(DK[16..32] || ciphertext).
// Reading also accepts "kdf": "pbkdf2" with "c", "dklen", "salt" and
// "prf": "hmac-sha256". Version 1 files ("version": "1") use AES-128-CBC
// under Keccak-256(DK[0..16])[0..16] with PKCS#7 fill.
//
// Parameters read from a file are bounded before any work is done (see
// kMaxKdf* below), so a hostile file cannot demand unbounded memory or time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/result.h"
#include "tarncore/accounts/keystore/secure_bytes.h"
#include "tarncore/accounts/keystore/uuid.h"
#include "tarncore/common/types.h"

namespace tarncore::accounts::keystore {

// The wrong passphrase (or a corrupted file): the MAC does not match.
inline constexpr support::ErrorDef ErrDecrypt{"could not decrypt key with given passphrase"};

// Standard scrypt cost of new key files: 2^18 iterations (256 MB of memory),
// parallelism 1.
inline constexpr uint64_t kStandardScryptN = uint64_t(1) << 18;
inline constexpr uint64_t kStandardScryptP = 1;
// Light cost, for tests and constrained machines: 2^12 iterations (4 MB),
// parallelism 6.
inline constexpr uint64_t kLightScryptN = uint64_t(1) << 12;
inline constexpr uint64_t kLightScryptP = 6;

// Bounds on the derivation parameters of a key file being read. They admit
// every parameter set in use (the standard and light ones, r = 1 with
// p = 8) with ample room.
inline constexpr uint64_t kMaxKdfMemory = uint64_t(1) << 30;     // 128 * r * N bytes
inline constexpr uint64_t kMaxScryptWork = uint64_t(1) << 24;    // N * r * p
inline constexpr uint64_t kMaxPbkdf2Iterations = uint64_t(1) << 24;
inline constexpr uint64_t kMinDerivedKeyLength = 32;
inline constexpr uint64_t kMaxDerivedKeyLength = 256;

// The decrypted content of a key file.
struct KeyFileContent {
  SecureBytes secret;  // the private key, 32 bytes big-endian
  Uuid id;             // zero when the file's "id" is missing or malformed
};

// A version-3 key file for a 32-byte secret. n and p are the scrypt cost
// (r is 8). Errors: the random source, or invalid scrypt parameters.
support::Result<std::string> EncryptKeyFile(std::span<const uint8_t> secret, const common::Address& address,
                                            const Uuid& id, std::string_view passphrase, uint64_t n,
                                            uint64_t p);

// Decrypts a version-3 or version-1 key file.
// Errors: a JSON or hex syntax error, "Version not supported: %v",
// "Cipher not supported: %v", "Unsupported KDF: %s", "Unsupported PBKDF2
// PRF: %s", parameters out of bounds or malformed, ErrDecrypt.
support::Result<KeyFileContent> DecryptKeyFile(std::string_view json, std::string_view passphrase);

}  // namespace tarncore::accounts::keystore
