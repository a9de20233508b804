// The Keccak sponge over the Keccak-f[1600] permutation.
//
// Two paddings share the permutation: the original Keccak padding (domain
// byte 0x01), which is what the chain's hashes use (Keccak-256 of every block,
// transaction, account and trie node), and the FIPS 202 SHA-3 padding (0x06).
// They give different digests for the same input: never mix them up.
//
// A Sponge is a small value (the 200-byte state and a partial block); it is
// created per hash, used by one thread, and allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tarncore::crypto::sha3 {

// Applies the 24-round Keccak-f[1600] permutation to the state in place.
void KeccakF1600(std::array<uint64_t, 25>& state);

class Sponge {
 public:
  // rate: bytes absorbed per permutation (200 - 2 * digest size for the
  // standard digests); pad: the domain byte (0x01 Keccak, 0x06 SHA-3);
  // digest_size: bytes Sum writes.
  constexpr Sponge(size_t rate, uint8_t pad, size_t digest_size)
      : rate_(rate), pad_(pad), digest_size_(digest_size) {}

  // Absorbs more input. REQUIRES: Sum has not been called since the last Reset.
  void Write(std::span<const uint8_t> data);

  // Pads, permutes and writes the digest into out (out.size() must equal
  // digest_size()). The sponge must be Reset before further use.
  void Sum(std::span<uint8_t> out);

  // Back to the empty state with the same parameters.
  void Reset();

  size_t rate() const { return rate_; }
  size_t digest_size() const { return digest_size_; }

 private:
  void AbsorbBlock(const uint8_t* block);

  std::array<uint64_t, 25> state_{};
  std::array<uint8_t, 168> partial_{};  // the largest rate in use (SHAKE128's)
  size_t partial_len_ = 0;
  size_t rate_;
  uint8_t pad_;
  size_t digest_size_;
};

// Sponges for the supported digests.
constexpr Sponge NewKeccak256() { return Sponge(136, 0x01, 32); }
constexpr Sponge NewKeccak512() { return Sponge(72, 0x01, 64); }
constexpr Sponge NewSha3_224() { return Sponge(144, 0x06, 28); }
constexpr Sponge NewSha3_256() { return Sponge(136, 0x06, 32); }
constexpr Sponge NewSha3_384() { return Sponge(104, 0x06, 48); }
constexpr Sponge NewSha3_512() { return Sponge(72, 0x06, 64); }

// One-shot digests.
std::array<uint8_t, 32> Keccak256(std::span<const uint8_t> data);
std::array<uint8_t, 64> Keccak512(std::span<const uint8_t> data);
std::array<uint8_t, 28> Sha3_224(std::span<const uint8_t> data);
std::array<uint8_t, 32> Sha3_256(std::span<const uint8_t> data);
std::array<uint8_t, 48> Sha3_384(std::span<const uint8_t> data);
std::array<uint8_t, 64> Sha3_512(std::span<const uint8_t> data);

}  // namespace tarncore::crypto::sha3
