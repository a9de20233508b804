/*
 * Checks the sizes of byte spans, hands them to libsecp256k1 and turns its zero returns into error
 * results. Sign and RecoverPubkey share one 65-byte layout: the first puts the recovery id in byte
 * 64, the second reads it back from there. Both work through Context(), whose callbacks panic on
 * misuse instead of returning.
 */
#include "tarncore/crypto/secp256k1/secp256k1.h"

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <string>

#include "support/panic.h"

namespace tarncore::crypto::secp256k1 {
namespace {

void IllegalCallback(const char* msg, void*) { support::Panic(std::string("illegal argument: ") + msg); }
void ErrorCallback(const char* msg, void*) { support::Panic(std::string("internal error: ") + msg); }

// Zeroes a secret buffer on every exit path.
struct Wipe {
  // A view, not a copy, so the buffer must be declared before its Wipe to be alive when the
  // destructor runs.
  std::span<uint8_t> buf;
  ~Wipe() {
    // Volatile, because plain writes to a buffer about to die may be optimised away.
    volatile uint8_t* p = buf.data();
    for (size_t i = 0; i < buf.size(); ++i) p[i] = 0;
  }
};

}  // namespace

const secp256k1_context* Context() {
  // Initialised once even when threads race on the first call; both callbacks are set before a
  // caller sees the pointer.
  static const secp256k1_context* ctx = [] {
    secp256k1_context* c = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
    secp256k1_context_set_illegal_callback(c, IllegalCallback, nullptr);
    secp256k1_context_set_error_callback(c, ErrorCallback, nullptr);
    return c;
  }();
  return ctx;
}

support::Result<Signature> Sign(std::span<const uint8_t> msg, std::span<const uint8_t> seckey) {
  if (msg.size() != 32) return support::Fail(ErrInvalidMsgLen);
  if (seckey.size() != 32) return support::Fail(ErrInvalidKey);
  std::array<uint8_t, 32> key;
  std::copy(seckey.begin(), seckey.end(), key.begin());
  Wipe wipe{key};
  if (!secp256k1_ec_seckey_verify(Context(), key.data())) return support::Fail(ErrInvalidKey);

  secp256k1_ecdsa_recoverable_signature sig;
  if (!secp256k1_ecdsa_sign_recoverable(Context(), &sig, msg.data(), key.data(), secp256k1_nonce_function_rfc6979,
                                        nullptr)) {
    return support::Fail(ErrSignFailed);
  }
  Signature out;
  int recid = 0;
  secp256k1_ecdsa_recoverable_signature_serialize_compact(Context(), out.data(), &recid, &sig);
  // The compact form fills only bytes 0 to 63.
  out[64] = static_cast<uint8_t>(recid);
  return out;
}

support::Result<PublicKeyBytes> RecoverPubkey(std::span<const uint8_t> msg, std::span<const uint8_t> sig) {
  if (msg.size() != 32) return support::Fail(ErrInvalidMsgLen);
  if (sig.size() != 65) return support::Fail(ErrInvalidSignatureLen);
  // The parser treats an id above 3 as an illegal argument, which would end the process.
  if (sig[64] >= 4) return support::Fail(ErrInvalidRecoveryID);

  secp256k1_ecdsa_recoverable_signature parsed;
  // Fails when R or S is not below the order.
  if (!secp256k1_ecdsa_recoverable_signature_parse_compact(Context(), &parsed, sig.data(), sig[64])) {
    return support::Fail(ErrRecoverFailed);
  }
  secp256k1_pubkey pubkey;
  if (!secp256k1_ecdsa_recover(Context(), &pubkey, &parsed, msg.data())) return support::Fail(ErrRecoverFailed);
  PublicKeyBytes out;
  size_t len = out.size();
  secp256k1_ec_pubkey_serialize(Context(), out.data(), &len, &pubkey, SECP256K1_EC_UNCOMPRESSED);
  return out;
}

}  // namespace tarncore::crypto::secp256k1
