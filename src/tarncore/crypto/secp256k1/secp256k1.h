// Recoverable ECDSA on secp256k1 through libsecp256k1.
//
// Signatures are 65 bytes: R (32), S (32) and the recovery identifier V
// (0 or 1; 2 and 3 are accepted by recovery). Signing uses the RFC 6979
// deterministic nonce and yields S in the lower half of the order.
//
// One library context, created on first use with signing and verification
// enabled, serves all threads; the library does not modify it in these
// calls. An illegal-argument or internal-error report from the library ends
// the process ("illegal argument: ...", "internal error: ...").
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "support/error.h"
#include "support/result.h"

struct secp256k1_context_struct;

namespace tarncore::crypto::secp256k1 {

inline constexpr support::ErrorDef ErrInvalidMsgLen{"invalid message length, need 32 bytes"};
inline constexpr support::ErrorDef ErrInvalidSignatureLen{"invalid signature length"};
inline constexpr support::ErrorDef ErrInvalidRecoveryID{"invalid signature recovery id"};
inline constexpr support::ErrorDef ErrInvalidKey{"invalid private key"};
inline constexpr support::ErrorDef ErrSignFailed{"signing failed"};
inline constexpr support::ErrorDef ErrRecoverFailed{"recovery failed"};

using Signature = std::array<uint8_t, 65>;
using PublicKeyBytes = std::array<uint8_t, 65>;  // 0x04, X, Y

// The shared library context.
const secp256k1_context_struct* Context();

// Signs a 32-byte message with a 32-byte secret key: ErrInvalidMsgLen,
// ErrInvalidKey (wrong length, zero or not below the order), ErrSignFailed.
support::Result<Signature> Sign(std::span<const uint8_t> msg, std::span<const uint8_t> seckey);

// The uncompressed public key that made sig over msg: ErrInvalidMsgLen,
// ErrInvalidSignatureLen, ErrInvalidRecoveryID (V >= 4), ErrRecoverFailed.
// The S value is not judged here.
support::Result<PublicKeyBytes> RecoverPubkey(std::span<const uint8_t> msg, std::span<const uint8_t> sig);

}  // namespace tarncore::crypto::secp256k1
