// Password-based key derivation: scrypt and PBKDF2 with HMAC-SHA256.
//
// Scrypt is our own ROMix over a Salsa20/8 core, on top of OpenSSL's PBKDF2,
// because key files in the wild use parameter sets OpenSSL's own scrypt
// refuses (r = 1 with N >= 2^16 is common). Every buffer that holds material
// derived from the passphrase is wiped before it is freed.
//
// Both functions are pure and thread-safe. They check that the parameters are
// well formed, not that they are affordable: callers reading parameters from
// outside (a key file) bound them first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "support/result.h"
#include "tarncore/accounts/keystore/secure_bytes.h"

namespace tarncore::accounts::keystore {

// scrypt(passphrase, salt, N, r, p, dklen). Needs about 128 * r * N bytes of
// working memory.
// Errors: N not a power of two greater than 1, r or p zero, r * p >= 2^30,
// dklen zero or too long, working memory beyond the address space.
support::Result<SecureBytes> Scrypt(std::span<const uint8_t> passphrase, std::span<const uint8_t> salt,
                                    uint64_t n, uint64_t r, uint64_t p, size_t dklen);

// PBKDF2 with HMAC-SHA256 and the given iteration count.
// Errors: zero or too many (more than 2^31 - 1) iterations, dklen zero or too long.
support::Result<SecureBytes> Pbkdf2HmacSha256(std::span<const uint8_t> passphrase,
                                              std::span<const uint8_t> salt, uint64_t iterations,
                                              size_t dklen);

}  // namespace tarncore::accounts::keystore
