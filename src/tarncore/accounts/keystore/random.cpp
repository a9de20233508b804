/*
 * Fills a buffer through OpenSSL's RAND_bytes, which takes an int length, hence the INT_MAX check;
 * an empty span succeeds untouched.
 */
#include "tarncore/accounts/keystore/random.h"

#include <openssl/rand.h>

#include <climits>

namespace tarncore::accounts::keystore {

support::Error RandomBytes(std::span<uint8_t> out) {
  if (out.empty()) return {};
  if (out.size() > INT_MAX || RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    return support::Error::New("the cryptographic random source failed");
  }
  return {};
}

}  // namespace tarncore::accounts::keystore
