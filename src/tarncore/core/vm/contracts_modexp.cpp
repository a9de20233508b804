// 0x05 MODEXP: base^exponent mod modulus over big-endian integers of any
// length (EIP-198). The input is three 32-byte lengths followed by the three
// numbers, read as if followed by endless zero bytes.
#include <algorithm>
#include <cstring>
#include <limits>

#include "support/uint256.h"
#include "tarncore/core/vm/contracts.h"
#include "tarncore/core/vm/errors.h"
#include "tarncore/core/vm/modexp.h"

namespace tarncore::core::vm {
namespace {

using u128 = unsigned __int128;
constexpr uint64_t kMaxGas = std::numeric_limits<uint64_t>::max();

// Bytes [offset, offset + out.size()) of the input; those past its end are zero.
void ReadPadded(std::span<const uint8_t> input, uint64_t offset, std::span<uint8_t> out) {
  std::fill(out.begin(), out.end(), 0);
  if (offset >= input.size()) return;
  const size_t n = std::min<size_t>(out.size(), input.size() - offset);
  std::copy_n(input.begin() + static_cast<ptrdiff_t>(offset), n, out.begin());
}

support::Uint256 Word(std::span<const uint8_t> input, uint64_t offset) {
  uint8_t w[32];
  ReadPadded(input, offset, w);
  return support::Uint256::FromBigEndian32(w);
}

// The three lengths, and the index of the highest set bit of the exponent's
// first 32 bytes (-1 when they are all zero), which is all that prices a call.
struct Shape {
  support::Uint256 base_len, exp_len, mod_len;
  int exp_head_msb = -1;
};

Shape ReadShape(std::span<const uint8_t> input) {
  Shape s{Word(input, 0), Word(input, 32), Word(input, 64)};
  // The exponent starts after the base; a base too long to address leaves
  // the exponent entirely in the zero padding.
  if (s.base_len.FitsUint64() && s.base_len.Low64() < input.size()) {
    const uint64_t head_len = s.exp_len.FitsUint64() ? std::min<uint64_t>(s.exp_len.Low64(), 32) : 32;
    uint8_t head[32] = {};
    ReadPadded(input, 96 + s.base_len.Low64(), std::span<uint8_t>(head + 32 - head_len, head_len));
    s.exp_head_msb = static_cast<int>(support::Uint256::FromBigEndian32(head).BitLen()) - 1;
  }
  return s;
}

u128 SatMul(u128 a, u128 b) {
  if (a != 0 && b > std::numeric_limits<u128>::max() / a) return std::numeric_limits<u128>::max();
  return a * b;
}

uint64_t Saturate(u128 v) { return v > kMaxGas ? kMaxGas : static_cast<uint64_t>(v); }

// EIP-198's adjusted exponent length, with EIP-7883's factor for the bytes
// past the first 32 (8 before Osaka, 16 after), at least 1. exp_len < 2^64.
u128 IterationCount(uint64_t exp_len, int head_msb, unsigned tail_factor) {
  u128 n = head_msb > 0 ? static_cast<u128>(head_msb) : 0;
  if (exp_len > 32) n += static_cast<u128>(exp_len - 32) * tail_factor;
  return std::max<u128>(n, 1);
}

// The complexity of one multiplication under each price, for x = the longer
// of base and modulus in bytes (x < 2^64).
u128 ComplexityByzantium(u128 x) {
  if (x <= 64) return x * x;
  if (x <= 1024) return x * x / 4 + 96 * x - 3072;
  return x * x / 16 + 480 * x - 199680;
}
u128 ComplexityBerlin(u128 x) {
  const u128 words = (x + 7) / 8;
  return words * words;
}
u128 ComplexityOsaka(u128 x) { return x <= 32 ? 16 : 2 * ComplexityBerlin(x); }

struct Price {
  u128 (*complexity)(u128 x);
  unsigned tail_factor;
  uint64_t divisor;
  uint64_t minimum;
};

uint64_t Gas(std::span<const uint8_t> input, const Price& price) {
  const Shape s = ReadShape(input);
  const support::Uint256 longer = std::max(s.base_len, s.mod_len);
  if (!longer.FitsUint64()) return kMaxGas;
  const u128 complexity = price.complexity(longer.Low64());
  u128 gas;
  if (complexity == 0) {
    gas = 0;
  } else if (!s.exp_len.FitsUint64()) {
    return kMaxGas;
  } else {
    gas = SatMul(complexity, IterationCount(s.exp_len.Low64(), s.exp_head_msb, price.tail_factor)) / price.divisor;
  }
  return std::max(Saturate(gas), price.minimum);
}

uint64_t GasByzantium(std::span<const uint8_t> input) { return Gas(input, {ComplexityByzantium, 8, 20, 0}); }
uint64_t GasBerlin(std::span<const uint8_t> input) { return Gas(input, {ComplexityBerlin, 8, 3, 200}); }
uint64_t GasOsaka(std::span<const uint8_t> input) { return Gas(input, {ComplexityOsaka, 16, 1, 500}); }

bool AnyLongerThan(const Shape& s, uint64_t limit) {
  for (const support::Uint256* len : {&s.base_len, &s.exp_len, &s.mod_len})
    if (!len->FitsUint64() || len->Low64() > limit) return true;
  return false;
}

// Lengths of 2^32 bytes or more are refused (but for a call without a
// modulus, which returns nothing at once): pricing puts even the cheapest
// such call at hundreds of billions of gas, beyond any block.
constexpr uint64_t kMaxLength = uint64_t{1} << 32;

support::Result<std::vector<uint8_t>> Compute(std::span<const uint8_t> input, const Shape& s) {
  if (s.mod_len.IsZero()) return std::vector<uint8_t>{};
  if (AnyLongerThan(s, kMaxLength)) return support::Fail(ErrModexpInputTooLong);
  const uint64_t base_len = s.base_len.Low64(), exp_len = s.exp_len.Low64(), mod_len = s.mod_len.Low64();
  std::vector<uint8_t> base(base_len), exp(exp_len), mod(mod_len);
  ReadPadded(input, 96, base);
  ReadPadded(input, 96 + base_len, exp);
  ReadPadded(input, 96 + base_len + exp_len, mod);
  std::vector<uint8_t> out(mod_len);
  ModExp(base, exp, mod, out);
  return out;
}

support::Result<std::vector<uint8_t>> Run(std::span<const uint8_t> input) { return Compute(input, ReadShape(input)); }

// EIP-7823: from Osaka each length is at most 1024 bytes, with or without a
// modulus.
support::Result<std::vector<uint8_t>> RunOsaka(std::span<const uint8_t> input) {
  const Shape s = ReadShape(input);
  if (AnyLongerThan(s, 1024)) return support::Fail(ErrModexpInputTooLong);
  return Compute(input, s);
}

}  // namespace

const PrecompiledContract kModexpByzantium{"MODEXP", GasByzantium, Run};
const PrecompiledContract kModexpBerlin{"MODEXP", GasBerlin, Run};
const PrecompiledContract kModexpOsaka{"MODEXP", GasOsaka, RunOsaka};

}  // namespace tarncore::core::vm
