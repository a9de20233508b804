/*
 * Runs AES-128 through OpenSSL and strips block padding. Both cipher functions share one helper
 * that checks sizes, sets up a context, feeds it the whole input at once and returns just the
 * bytes produced. CBC decryption leaves fill bytes in place; removing them is a separate step on
 * its result.
 */
#include "tarncore/accounts/keystore/aes.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

namespace tarncore::accounts::keystore {
namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

support::Result<SecureBytes> Run(const EVP_CIPHER* cipher, bool encrypt, std::span<const uint8_t> key,
                                 std::span<const uint8_t> iv, std::span<const uint8_t> in) {
  if (key.size() != kAesKeySize) return support::Fail(support::Error::New("aes: key must be 16 bytes"));
  if (iv.size() != kAesBlockSize) return support::Fail(support::Error::New("aes: iv must be 16 bytes"));
  // OpenSSL takes the length as an int, so a larger size would not survive the cast below.
  if (in.size() > INT_MAX) return support::Fail(support::Error::New("aes: input too long"));
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1) {
    return support::Fail(support::Error::New("aes: cipher set-up failed"));
  }
  // With padding off, the final call neither checks nor strips fill bytes: 32 bytes of CBC input
  // give 32 bytes out.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // One spare block: OpenSSL may write up to a block more than it is given.
  SecureBytes out(in.size() + kAesBlockSize);
  int n = 0;
  int tail = 0;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
    return support::Fail(support::Error::New("aes: cipher failed"));
  }
  // Cuts off the unused part of the buffer, including the spare block when nothing was written
  // there.
  return SecureBytes::Copy(out.subspan(0, static_cast<size_t>(n + tail)));
}

}  // namespace

support::Result<SecureBytes> Aes128Ctr(std::span<const uint8_t> key, std::span<const uint8_t> iv,
                                       std::span<const uint8_t> in) {
  return Run(EVP_aes_128_ctr(), true, key, iv, in);
}

support::Result<SecureBytes> Aes128CbcDecrypt(std::span<const uint8_t> key, std::span<const uint8_t> iv,
                                              std::span<const uint8_t> in) {
  if (in.size() % kAesBlockSize != 0) {
    return support::Fail(support::Error::New("aes: ciphertext is not a multiple of the block size"));
  }
  return Run(EVP_aes_128_cbc(), false, key, iv, in);
}

support::Result<SecureBytes> Pkcs7Unpad(std::span<const uint8_t> in) {
  if (in.empty()) return support::Fail(support::Error::New("pkcs7: empty input"));
  const size_t fill = in.back();
  // The fill must not exceed the input, or the subtraction below would wrap: 03 03 asks for three
  // bytes out of two.
  if (fill == 0 || fill > kAesBlockSize || fill > in.size()) {
    return support::Fail(support::Error::New("pkcs7: invalid padding"));
  }
  for (size_t i = in.size() - fill; i < in.size(); ++i) {
    if (in[i] != fill) return support::Fail(support::Error::New("pkcs7: invalid padding"));
  }
  // Sixteen bytes of 0x10 are all fill and give an empty result, which counts as success.
  return SecureBytes::Copy(in.first(in.size() - fill));
}

}  // namespace tarncore::accounts::keystore
