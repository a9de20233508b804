// 0x09 BLAKE2F (EIP-152): one call of BLAKE2b's compression function on an
// input of exactly 213 bytes, 1 gas per round.
#include <bit>
#include <cstring>

#include "tarncore/core/vm/contracts.h"
#include "tarncore/core/vm/errors.h"
#include "tarncore/crypto/blake2b.h"

namespace tarncore::core::vm {
namespace {

constexpr size_t kInputLength = 213;

uint64_t LoadLittleEndian64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

void StoreLittleEndian64(uint64_t v, uint8_t* p) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(p, &v, 8);
}

uint32_t Rounds(std::span<const uint8_t> input) {
  return uint32_t{input[0]} << 24 | uint32_t{input[1]} << 16 | uint32_t{input[2]} << 8 | input[3];
}

// A malformed input fails in Run; pricing it at 0 lets it get there.
uint64_t Gas(std::span<const uint8_t> input) { return input.size() == kInputLength ? Rounds(input) : 0; }

// [4 rounds, big-endian][8 x 8 h][16 x 8 m][8 t0][8 t1][1 f], words little-endian.
support::Result<std::vector<uint8_t>> Run(std::span<const uint8_t> input) {
  if (input.size() != kInputLength) return support::Fail(ErrBlake2FInvalidInputLength);
  const uint8_t f = input[212];
  if (f > 1) return support::Fail(ErrBlake2FInvalidFinalFlag);
  uint64_t h[8], m[16], t[2];
  for (int i = 0; i < 8; ++i) h[i] = LoadLittleEndian64(&input[4 + 8 * i]);
  for (int i = 0; i < 16; ++i) m[i] = LoadLittleEndian64(&input[68 + 8 * i]);
  t[0] = LoadLittleEndian64(&input[196]);
  t[1] = LoadLittleEndian64(&input[204]);
  crypto::Blake2bCompress(Rounds(input), h, m, t, f == 1);
  std::vector<uint8_t> out(64);
  for (int i = 0; i < 8; ++i) StoreLittleEndian64(h[i], &out[8 * i]);
  return out;
}

}  // namespace

const PrecompiledContract kBlake2F{"BLAKE2F", Gas, Run};

}  // namespace tarncore::core::vm
