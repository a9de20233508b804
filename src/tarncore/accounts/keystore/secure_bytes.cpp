/*
 * Clears secret bytes before their memory is freed, and copies bytes into a buffer allocated once
 * at full size.
 */
#include "tarncore/accounts/keystore/secure_bytes.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace tarncore::accounts::keystore {

void WipeBytes(std::span<uint8_t> bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

SecureBytes SecureBytes::Copy(std::span<const uint8_t> bytes) {
  SecureBytes out(bytes.size());
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

void SecureBytes::Wipe() {
  // Has to come before reset(), while data_ and size_ still describe the buffer.
  WipeBytes(span());
  data_.reset();
  size_ = 0;
}

}  // namespace tarncore::accounts::keystore
