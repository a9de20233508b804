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

}  // namespace

// The state lives in 25 locals so the compiler keeps it in registers; lane
// (x, y) is a[x + 5y]. Each round is theta, then rho and pi fused into the
// reads of chi, then iota.
void KeccakF1600(std::array<uint64_t, 25>& s) {
  uint64_t a00 = s[0], a01 = s[1], a02 = s[2], a03 = s[3], a04 = s[4];
  uint64_t a05 = s[5], a06 = s[6], a07 = s[7], a08 = s[8], a09 = s[9];
  uint64_t a10 = s[10], a11 = s[11], a12 = s[12], a13 = s[13], a14 = s[14];
  uint64_t a15 = s[15], a16 = s[16], a17 = s[17], a18 = s[18], a19 = s[19];
  uint64_t a20 = s[20], a21 = s[21], a22 = s[22], a23 = s[23], a24 = s[24];

  for (int round = 0; round < 24; ++round) {
    // theta
    const uint64_t c0 = a00 ^ a05 ^ a10 ^ a15 ^ a20;
    const uint64_t c1 = a01 ^ a06 ^ a11 ^ a16 ^ a21;
    const uint64_t c2 = a02 ^ a07 ^ a12 ^ a17 ^ a22;
    const uint64_t c3 = a03 ^ a08 ^ a13 ^ a18 ^ a23;
    const uint64_t c4 = a04 ^ a09 ^ a14 ^ a19 ^ a24;
    const uint64_t d0 = c4 ^ Rol(c1, 1);
    const uint64_t d1 = c0 ^ Rol(c2, 1);
    const uint64_t d2 = c1 ^ Rol(c3, 1);
    const uint64_t d3 = c2 ^ Rol(c4, 1);
    const uint64_t d4 = c3 ^ Rol(c0, 1);

    // rho and pi: b[y + 5*((2x + 3y) % 5)] = rot(a[x + 5y] ^ d[x], r[x][y])
    const uint64_t b00 = a00 ^ d0;
    const uint64_t b01 = Rol(a06 ^ d1, 44);
    const uint64_t b02 = Rol(a12 ^ d2, 43);
    const uint64_t b03 = Rol(a18 ^ d3, 21);
    const uint64_t b04 = Rol(a24 ^ d4, 14);
    const uint64_t b05 = Rol(a03 ^ d3, 28);
    const uint64_t b06 = Rol(a09 ^ d4, 20);
    const uint64_t b07 = Rol(a10 ^ d0, 3);
    const uint64_t b08 = Rol(a16 ^ d1, 45);
    const uint64_t b09 = Rol(a22 ^ d2, 61);
    const uint64_t b10 = Rol(a01 ^ d1, 1);
    const uint64_t b11 = Rol(a07 ^ d2, 6);
    const uint64_t b12 = Rol(a13 ^ d3, 25);
    const uint64_t b13 = Rol(a19 ^ d4, 8);
    const uint64_t b14 = Rol(a20 ^ d0, 18);
    const uint64_t b15 = Rol(a04 ^ d4, 27);
    const uint64_t b16 = Rol(a05 ^ d0, 36);
    const uint64_t b17 = Rol(a11 ^ d1, 10);
    const uint64_t b18 = Rol(a17 ^ d2, 15);
    const uint64_t b19 = Rol(a23 ^ d3, 56);
    const uint64_t b20 = Rol(a02 ^ d2, 62);
    const uint64_t b21 = Rol(a08 ^ d3, 55);
    const uint64_t b22 = Rol(a14 ^ d4, 39);
    const uint64_t b23 = Rol(a15 ^ d0, 41);
    const uint64_t b24 = Rol(a21 ^ d1, 2);

    // chi and iota
    a00 = b00 ^ (~b01 & b02) ^ kRoundConstants[round];
    a01 = b01 ^ (~b02 & b03);
    a02 = b02 ^ (~b03 & b04);
    a03 = b03 ^ (~b04 & b00);
    a04 = b04 ^ (~b00 & b01);
    a05 = b05 ^ (~b06 & b07);
    a06 = b06 ^ (~b07 & b08);
    a07 = b07 ^ (~b08 & b09);
    a08 = b08 ^ (~b09 & b05);
    a09 = b09 ^ (~b05 & b06);
    a10 = b10 ^ (~b11 & b12);
    a11 = b11 ^ (~b12 & b13);
    a12 = b12 ^ (~b13 & b14);
    a13 = b13 ^ (~b14 & b10);
    a14 = b14 ^ (~b10 & b11);
    a15 = b15 ^ (~b16 & b17);
    a16 = b16 ^ (~b17 & b18);
    a17 = b17 ^ (~b18 & b19);
    a18 = b18 ^ (~b19 & b15);
    a19 = b19 ^ (~b15 & b16);
    a20 = b20 ^ (~b21 & b22);
    a21 = b21 ^ (~b22 & b23);
    a22 = b22 ^ (~b23 & b24);
    a23 = b23 ^ (~b24 & b20);
    a24 = b24 ^ (~b20 & b21);
  }

  s = {a00, a01, a02, a03, a04, a05, a06, a07, a08, a09, a10, a11, a12,
       a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24};
}

void Sponge::AbsorbBlock(const uint8_t* block) {
  const size_t lanes = rate_ / 8;
  for (size_t i = 0; i < lanes; ++i) state_[i] ^= LoadLane(block + 8 * i);
  KeccakF1600(state_);
}

void Sponge::Write(std::span<const uint8_t> data) {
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

std::array<uint8_t, 32> Keccak256(std::span<const uint8_t> data) { return Digest<32>(NewKeccak256(), data); }
std::array<uint8_t, 64> Keccak512(std::span<const uint8_t> data) { return Digest<64>(NewKeccak512(), data); }
std::array<uint8_t, 28> Sha3_224(std::span<const uint8_t> data) { return Digest<28>(NewSha3_224(), data); }
std::array<uint8_t, 32> Sha3_256(std::span<const uint8_t> data) { return Digest<32>(NewSha3_256(), data); }
std::array<uint8_t, 48> Sha3_384(std::span<const uint8_t> data) { return Digest<48>(NewSha3_384(), data); }
std::array<uint8_t, 64> Sha3_512(std::span<const uint8_t> data) { return Digest<64>(NewSha3_512(), data); }

}  // namespace tarncore::crypto::sha3
