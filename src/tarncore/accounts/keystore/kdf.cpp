#include "tarncore/accounts/keystore/kdf.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>

namespace tarncore::accounts::keystore {
namespace {

constexpr uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The Salsa20/8 core: eight rounds (four double rounds) over one 64-byte
// block held as 16 little-endian words, with the input added back in.
void Salsa20_8(uint32_t b[16]) {
  uint32_t x[16];
  std::memcpy(x, b, sizeof(x));
  for (int round = 0; round < 8; round += 2) {
    // Column round.
    x[4] ^= Rotl(x[0] + x[12], 7);   x[8] ^= Rotl(x[4] + x[0], 9);
    x[12] ^= Rotl(x[8] + x[4], 13);  x[0] ^= Rotl(x[12] + x[8], 18);
    x[9] ^= Rotl(x[5] + x[1], 7);    x[13] ^= Rotl(x[9] + x[5], 9);
    x[1] ^= Rotl(x[13] + x[9], 13);  x[5] ^= Rotl(x[1] + x[13], 18);
    x[14] ^= Rotl(x[10] + x[6], 7);  x[2] ^= Rotl(x[14] + x[10], 9);
    x[6] ^= Rotl(x[2] + x[14], 13);  x[10] ^= Rotl(x[6] + x[2], 18);
    x[3] ^= Rotl(x[15] + x[11], 7);  x[7] ^= Rotl(x[3] + x[15], 9);
    x[11] ^= Rotl(x[7] + x[3], 13);  x[15] ^= Rotl(x[11] + x[7], 18);
    // Row round.
    x[1] ^= Rotl(x[0] + x[3], 7);    x[2] ^= Rotl(x[1] + x[0], 9);
    x[3] ^= Rotl(x[2] + x[1], 13);   x[0] ^= Rotl(x[3] + x[2], 18);
    x[6] ^= Rotl(x[5] + x[4], 7);    x[7] ^= Rotl(x[6] + x[5], 9);
    x[4] ^= Rotl(x[7] + x[6], 13);   x[5] ^= Rotl(x[4] + x[7], 18);
    x[11] ^= Rotl(x[10] + x[9], 7);  x[8] ^= Rotl(x[11] + x[10], 9);
    x[9] ^= Rotl(x[8] + x[11], 13);  x[10] ^= Rotl(x[9] + x[8], 18);
    x[12] ^= Rotl(x[15] + x[14], 7); x[13] ^= Rotl(x[12] + x[15], 9);
    x[14] ^= Rotl(x[13] + x[12], 13); x[15] ^= Rotl(x[14] + x[13], 18);
  }
  // x is not wiped here: this runs millions of times per derivation, and
  // every value it held also passes through the wiped ROMix buffers.
  for (int i = 0; i < 16; ++i) b[i] += x[i];
}

// BlockMix: in holds 2r blocks of 16 words; out receives the mixed blocks,
// the even-numbered results first, then the odd-numbered ones.
void BlockMix(const uint32_t* in, uint32_t* out, size_t r) {
  uint32_t x[16];
  std::memcpy(x, in + (2 * r - 1) * 16, sizeof(x));
  for (size_t i = 0; i < 2 * r; ++i) {
    for (int k = 0; k < 16; ++k) x[k] ^= in[i * 16 + k];
    Salsa20_8(x);
    std::memcpy(out + ((i & 1) * r + i / 2) * 16, x, sizeof(x));
  }
  WipeBytes({reinterpret_cast<uint8_t*>(x), sizeof(x)});
}

uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void Store32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Working memory of ROMix, wiped before it is freed: it holds material from
// which the passphrase could be tested without paying the scrypt cost.
class WordBuffer {
 public:
  explicit WordBuffer(size_t words)
      : words_(std::make_unique_for_overwrite<uint32_t[]>(words)), size_(words) {}
  ~WordBuffer() { WipeBytes({reinterpret_cast<uint8_t*>(words_.get()), size_ * sizeof(uint32_t)}); }
  WordBuffer(const WordBuffer&) = delete;
  WordBuffer& operator=(const WordBuffer&) = delete;
  uint32_t* get() { return words_.get(); }

 private:
  std::unique_ptr<uint32_t[]> words_;
  size_t size_;
};

// ROMix over one 128r-byte block b, in place. v has room for n blocks.
void RoMix(uint8_t* b, size_t r, uint64_t n, uint32_t* v, uint32_t* x, uint32_t* y) {
  const size_t words = 32 * r;
  for (size_t k = 0; k < words; ++k) x[k] = Load32(b + 4 * k);
  for (uint64_t i = 0; i < n; ++i) {
    std::memcpy(v + i * words, x, words * sizeof(uint32_t));
    BlockMix(x, y, r);
    std::swap(x, y);
  }
  for (uint64_t i = 0; i < n; ++i) {
    // Integerify: the first eight bytes of the last 64-byte block.
    const uint64_t last = uint64_t(x[(2 * r - 1) * 16]) | uint64_t(x[(2 * r - 1) * 16 + 1]) << 32;
    const uint32_t* vj = v + (last & (n - 1)) * words;
    for (size_t k = 0; k < words; ++k) x[k] ^= vj[k];
    BlockMix(x, y, r);
    std::swap(x, y);
  }
  for (size_t k = 0; k < words; ++k) Store32(b + 4 * k, x[k]);
}

support::Result<SecureBytes> Pbkdf2(std::span<const uint8_t> passphrase, std::span<const uint8_t> salt,
                                    uint64_t iterations, size_t dklen) {
  if (passphrase.size() > INT_MAX || salt.size() > INT_MAX || dklen > INT_MAX) {
    return support::Fail(support::Error::New("pbkdf2: passphrase or salt too long"));
  }
  SecureBytes out(dklen);
  // An empty passphrase still needs a valid pointer.
  static const uint8_t kNothing = 0;
  const char* pass = passphrase.empty() ? reinterpret_cast<const char*>(&kNothing)
                                        : reinterpret_cast<const char*>(passphrase.data());
  const uint8_t* salt_bytes = salt.empty() ? &kNothing : salt.data();
  if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(passphrase.size()), salt_bytes, static_cast<int>(salt.size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(dklen),
                        out.data()) != 1) {
    return support::Fail(support::Error::New("pbkdf2: key derivation failed"));
  }
  return out;
}

}  // namespace

support::Result<SecureBytes> Pbkdf2HmacSha256(std::span<const uint8_t> passphrase,
                                              std::span<const uint8_t> salt, uint64_t iterations,
                                              size_t dklen) {
  if (iterations == 0 || iterations > INT_MAX) {
    return support::Fail(support::Error::New("pbkdf2: iteration count out of range"));
  }
  if (dklen == 0 || dklen > INT_MAX) {
    return support::Fail(support::Error::New("pbkdf2: derived key length out of range"));
  }
  return Pbkdf2(passphrase, salt, iterations, dklen);
}

support::Result<SecureBytes> Scrypt(std::span<const uint8_t> passphrase, std::span<const uint8_t> salt,
                                    uint64_t n, uint64_t r, uint64_t p, size_t dklen) {
  if (n < 2 || (n & (n - 1)) != 0) {
    return support::Fail(support::Error::New("scrypt: N must be a power of two greater than 1"));
  }
  if (r == 0 || p == 0 || r * p >= (uint64_t(1) << 30)) {
    return support::Fail(support::Error::New("scrypt: parameters r and p out of range"));
  }
  if (dklen == 0 || dklen > INT_MAX) {
    return support::Fail(support::Error::New("scrypt: derived key length out of range"));
  }
  // 128 * r * N bytes of V must be addressable (checked without overflow).
  const uint64_t block_words = 32 * r;
  if (n > SIZE_MAX / sizeof(uint32_t) / block_words / 2) {
    return support::Fail(support::Error::New("scrypt: parameters need more memory than is addressable"));
  }
  const size_t block_bytes = 128 * r;
  if (block_bytes * p > INT_MAX) {
    return support::Fail(support::Error::New("scrypt: parameters r and p out of range"));
  }
  auto b = Pbkdf2(passphrase, salt, 1, block_bytes * p);
  if (!b) return support::Fail(b.error());
  WordBuffer v(block_words * n);
  WordBuffer xy(2 * block_words);
  for (uint64_t i = 0; i < p; ++i) {
    RoMix(b->data() + i * block_bytes, r, n, v.get(), xy.get(), xy.get() + block_words);
  }
  return Pbkdf2(passphrase, b->span(), 1, dklen);
}

}  // namespace tarncore::accounts::keystore
