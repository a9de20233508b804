#include "tarncore/crypto/sha3/keccak.h"

#include <bit>
#include <cstring>

namespace tarncore::crypto::sha3 {
namespace {

static_assert(std::endian::native == std::endian::little,
              "lanes are loaded as little-endian words");

constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000,
    0x000000000000808b, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008a, 0x0000000000000088, 0x0000000080008009, 0x000000008000000a,
    0x000000008000808b, 0x800000000000008b, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

inline uint64_t Rol(uint64_t x, int n) { return std::rotl(x, n); }

inline uint64_t LoadLane(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// One round from state a into state e, row by row: the five lanes that rho
// and pi bring into a row are computed just before chi needs them, so few
// values are live at once. Lane (x, y) is a[x + 5y].
// Measured: marking the states __restrict, keeping all 25 lanes in locals,
// lane complementing and carrying the column parities between rounds were
// all slower or no faster on x86-64 with GCC 12 than this plain form.
inline void Round(const uint64_t* a, uint64_t* e, uint64_t rc) {
  const uint64_t c0 = a[0] ^ a[5] ^ a[10] ^ a[15] ^ a[20];
  const uint64_t c1 = a[1] ^ a[6] ^ a[11] ^ a[16] ^ a[21];
  const uint64_t c2 = a[2] ^ a[7] ^ a[12] ^ a[17] ^ a[22];
  const uint64_t c3 = a[3] ^ a[8] ^ a[13] ^ a[18] ^ a[23];
  const uint64_t c4 = a[4] ^ a[9] ^ a[14] ^ a[19] ^ a[24];
  const uint64_t d0 = c4 ^ Rol(c1, 1);
  const uint64_t d1 = c0 ^ Rol(c2, 1);
  const uint64_t d2 = c1 ^ Rol(c3, 1);
  const uint64_t d3 = c2 ^ Rol(c4, 1);
  const uint64_t d4 = c3 ^ Rol(c0, 1);

  uint64_t b0, b1, b2, b3, b4;
  b0 = a[0] ^ d0;
  b1 = Rol(a[6] ^ d1, 44);
  b2 = Rol(a[12] ^ d2, 43);
  b3 = Rol(a[18] ^ d3, 21);
  b4 = Rol(a[24] ^ d4, 14);
  e[0] = b0 ^ (~b1 & b2) ^ rc;
  e[1] = b1 ^ (~b2 & b3);
  e[2] = b2 ^ (~b3 & b4);
  e[3] = b3 ^ (~b4 & b0);
  e[4] = b4 ^ (~b0 & b1);

  b0 = Rol(a[3] ^ d3, 28);
  b1 = Rol(a[9] ^ d4, 20);
  b2 = Rol(a[10] ^ d0, 3);
  b3 = Rol(a[16] ^ d1, 45);
  b4 = Rol(a[22] ^ d2, 61);
  e[5] = b0 ^ (~b1 & b2);
  e[6] = b1 ^ (~b2 & b3);
  e[7] = b2 ^ (~b3 & b4);
  e[8] = b3 ^ (~b4 & b0);
  e[9] = b4 ^ (~b0 & b1);

  b0 = Rol(a[1] ^ d1, 1);
  b1 = Rol(a[7] ^ d2, 6);
  b2 = Rol(a[13] ^ d3, 25);
  b3 = Rol(a[19] ^ d4, 8);
  b4 = Rol(a[20] ^ d0, 18);
  e[10] = b0 ^ (~b1 & b2);
  e[11] = b1 ^ (~b2 & b3);
  e[12] = b2 ^ (~b3 & b4);
  e[13] = b3 ^ (~b4 & b0);
  e[14] = b4 ^ (~b0 & b1);

  b0 = Rol(a[4] ^ d4, 27);
  b1 = Rol(a[5] ^ d0, 36);
  b2 = Rol(a[11] ^ d1, 10);
  b3 = Rol(a[17] ^ d2, 15);
  b4 = Rol(a[23] ^ d3, 56);
  e[15] = b0 ^ (~b1 & b2);
  e[16] = b1 ^ (~b2 & b3);
  e[17] = b2 ^ (~b3 & b4);
  e[18] = b3 ^ (~b4 & b0);
  e[19] = b4 ^ (~b0 & b1);

  b0 = Rol(a[2] ^ d2, 62);
  b1 = Rol(a[8] ^ d3, 55);
  b2 = Rol(a[14] ^ d4, 39);
  b3 = Rol(a[15] ^ d0, 41);
  b4 = Rol(a[21] ^ d1, 2);
  e[20] = b0 ^ (~b1 & b2);
  e[21] = b1 ^ (~b2 & b3);
  e[22] = b2 ^ (~b3 & b4);
  e[23] = b3 ^ (~b4 & b0);
  e[24] = b4 ^ (~b0 & b1);
}

}  // namespace

// Rounds alternate between the state and a scratch copy, two per step, so
// no round copies its result back.
void KeccakF1600(std::array<uint64_t, 25>& s) {
  uint64_t e[25];
  for (int round = 0; round < 24; round += 2) {
    Round(s.data(), e, kRoundConstants[round]);
    Round(e, s.data(), kRoundConstants[round + 1]);
  }
}

void Sponge::AbsorbBlock(const uint8_t* block) {
  const size_t lanes = rate_ / 8;
  for (size_t i = 0; i < lanes; ++i) state_[i] ^= LoadLane(block + 8 * i);
  KeccakF1600(state_);
}

void Sponge::Write(std::span<const uint8_t> data) {
  if (data.empty()) return;  // an empty span may carry a null pointer
  const uint8_t* p = data.data();
  size_t n = data.size();
  if (partial_len_ > 0) {
    const size_t take = std::min(n, rate_ - partial_len_);
    std::memcpy(partial_.data() + partial_len_, p, take);
    partial_len_ += take;
    p += take;
    n -= take;
    if (partial_len_ < rate_) return;
    AbsorbBlock(partial_.data());
    partial_len_ = 0;
  }
  // Whole blocks go straight from the input into the state.
  while (n >= rate_) {
    AbsorbBlock(p);
    p += rate_;
    n -= rate_;
  }
  if (n > 0) {
    std::memcpy(partial_.data(), p, n);
    partial_len_ = n;
  }
}

void Sponge::Sum(std::span<uint8_t> out) {
  // pad10*1 with the domain bits in front: the domain byte after the data,
  // 0x80 in the last byte of the block (both in one byte when they meet).
  std::memset(partial_.data() + partial_len_, 0, rate_ - partial_len_);
  partial_[partial_len_] = pad_;
  partial_[rate_ - 1] |= 0x80;
  AbsorbBlock(partial_.data());
  partial_len_ = 0;

  // Every digest here is shorter than its rate, so one squeeze suffices.
  uint8_t lanes[200];
  std::memcpy(lanes, state_.data(), sizeof lanes);
  std::memcpy(out.data(), lanes, std::min(out.size(), digest_size_));
}

void Sponge::Reset() {
  state_.fill(0);
  partial_len_ = 0;
}

namespace {
template <size_t N>
std::array<uint8_t, N> Digest(Sponge sponge, std::span<const uint8_t> data) {
  std::array<uint8_t, N> out;
  sponge.Write(data);
  sponge.Sum(out);
  return out;
}
}  // namespace

std::array<uint8_t, 32> Keccak256(std::span<const uint8_t> data) {
  constexpr size_t kRate = 136;
  if (data.size() >= kRate) return Digest<32>(NewKeccak256(), data);
  // Short input (words, keys, most trie nodes): one padded block straight
  // into a fresh state, one permutation.
  uint8_t block[kRate] = {};
  if (!data.empty()) std::memcpy(block, data.data(), data.size());
  block[data.size()] = 0x01;
  block[kRate - 1] |= 0x80;
  std::array<uint64_t, 25> state{};
  for (size_t i = 0; i < kRate / 8; ++i) state[i] = LoadLane(block + 8 * i);
  KeccakF1600(state);
  std::array<uint8_t, 32> out;
  for (size_t i = 0; i < 4; ++i) {
    const uint64_t lane = state[i];
    for (size_t b = 0; b < 8; ++b) out[8 * i + b] = static_cast<uint8_t>(lane >> (8 * b));
  }
  return out;
}
std::array<uint8_t, 64> Keccak512(std::span<const uint8_t> data) { return Digest<64>(NewKeccak512(), data); }
std::array<uint8_t, 28> Sha3_224(std::span<const uint8_t> data) { return Digest<28>(NewSha3_224(), data); }
std::array<uint8_t, 32> Sha3_256(std::span<const uint8_t> data) { return Digest<32>(NewSha3_256(), data); }
std::array<uint8_t, 48> Sha3_384(std::span<const uint8_t> data) { return Digest<48>(NewSha3_384(), data); }
std::array<uint8_t, 64> Sha3_512(std::span<const uint8_t> data) { return Digest<64>(NewSha3_512(), data); }

}  // namespace tarncore::crypto::sha3
