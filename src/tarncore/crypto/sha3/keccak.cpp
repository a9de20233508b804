#include "tarncore/crypto/sha3/keccak.h"

#include <bit>
#include <cstring>

#include "tarncore/crypto/sha3/keccak_rounds.h"

namespace tarncore::crypto::sha3 {
namespace {

static_assert(std::endian::native == std::endian::little,
              "lanes are loaded as little-endian words");

inline uint64_t LoadLane(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

namespace internal {
void KeccakF1600Portable(std::array<uint64_t, 25>& state) { Permute(state); }
}  // namespace internal

void KeccakF1600(std::array<uint64_t, 25>& state) {
  using Fn = void (*)(std::array<uint64_t, 25>&);
  static const Fn permute = [] {
    __builtin_cpu_init();
    const bool bmi2 = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    return bmi2 ? &internal::KeccakF1600Bmi2 : &internal::KeccakF1600Portable;
  }();
  permute(state);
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
