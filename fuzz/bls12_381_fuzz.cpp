// The BLS12-381 contracts of EIP-2537 and EIP-4844's point evaluation. The
// first byte picks the contract (its value mod 8), the rest is its input; an
// even second byte pads or cuts that input to the contract's natural length
// (a whole number of pairs for the MSMs and the pairing) so that more runs
// get past the length check. Checked beyond precompile_fuzz.h: a success has
// the contract's length, a pairing answers 0 or 1, a point evaluation the
// fixed answer. A first byte of 0xf0 or more reads the rest as two field
// elements and two scalars instead and holds the contracts to each other on
// the points the maps make: P + Q = Q + P, a·P + b·P = (a + b)·P through the
// MSM, and e(P, H)·e(-P, H) = 1 while e(P, H)·e(P, H) is not.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "precompile_fuzz.h"

namespace {

namespace vm = tarncore::core::vm;

using Bytes = std::vector<uint8_t>;

using precompile_fuzz::Concat;
Bytes Run(const vm::PrecompiledContract& p, const Bytes& input) { return precompile_fuzz::RunValid(p, input); }

// A 64-byte field element below p from 47 bytes of the input: the top 17
// bytes zero and the rest below 2^376 < p.
Bytes FieldElement(const uint8_t* in) {
  Bytes e(64);
  std::memcpy(e.data() + 17, in, 47);
  return e;
}

// The negation of an encoded G1 point: p - y in place of y.
Bytes NegateG1(Bytes point) {
  static constexpr uint8_t kP[48] = {
      0x1a, 0x01, 0x11, 0xea, 0x39, 0x7f, 0xe6, 0x9a, 0x4b, 0x1b, 0xa7, 0xb6, 0x43, 0x4b, 0xac, 0xd7,
      0x64, 0x77, 0x4b, 0x84, 0xf3, 0x85, 0x12, 0xbf, 0x67, 0x30, 0xd2, 0xa0, 0xf6, 0xb0, 0xf6, 0x24,
      0x1e, 0xab, 0xff, 0xfe, 0xb1, 0x53, 0xff, 0xff, 0xb9, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xaa, 0xab};
  int borrow = 0;
  for (int i = 47; i >= 0; --i) {
    int d = int(kP[i]) - point[80 + i] - borrow;
    borrow = d < 0;
    point[80 + i] = uint8_t(d + (borrow ? 256 : 0));
  }
  return point;
}

void CheckLaws(const uint8_t* data, size_t size) {
  uint8_t in[2 * 47 + 2 * 16] = {};
  std::memcpy(in, data, std::min(size, sizeof(in)));
  const Bytes p = Run(vm::kBls12MapFpToG1, FieldElement(in));
  const Bytes q = Run(vm::kBls12MapFpToG1, FieldElement(in + 47));
  if (Run(vm::kBls12G1Add, Concat({p, q})) != Run(vm::kBls12G1Add, Concat({q, p})))
    precompile_fuzz::Fail(vm::kBls12G1Add, "P + Q differs from Q + P");

  // a and b below 2^128, so a + b does not wrap 256 bits.
  Bytes a(32), b(32), sum(32);
  std::memcpy(a.data() + 16, in + 94, 16);
  std::memcpy(b.data() + 16, in + 110, 16);
  int carry = 0;
  for (int i = 31; i >= 0; --i) {
    int s = a[i] + b[i] + carry;
    sum[i] = uint8_t(s), carry = s >> 8;
  }
  const Bytes two = Run(vm::kBls12G1Msm, Concat({p, a, p, b}));
  if (two != Run(vm::kBls12G1Msm, Concat({p, sum})))
    precompile_fuzz::Fail(vm::kBls12G1Msm, "a·P + b·P differs from (a + b)·P");
  if (Run(vm::kBls12G1Add, Concat({Run(vm::kBls12G1Msm, Concat({p, a})), Run(vm::kBls12G1Msm, Concat({p, b}))})) !=
      two)
    precompile_fuzz::Fail(vm::kBls12G1Msm, "an MSM of two differs from two of one");
  if (data[0] & 1) return;  // pairings are slow under the sanitizers: half the time only

  const Bytes h = Run(vm::kBls12MapFp2ToG2, Concat({Bytes(64), FieldElement(in)}));  // the map of u·i
  Bytes one(32), zero(32);
  one[31] = 1;
  if (Run(vm::kBls12PairingCheck, Concat({p, h, NegateG1(p), h})) != one)
    precompile_fuzz::Fail(vm::kBls12PairingCheck, "e(P, H)·e(-P, H) is not 1");
  if (Run(vm::kBls12PairingCheck, Concat({p, h, p, h})) != zero)
    precompile_fuzz::Fail(vm::kBls12PairingCheck, "e(P, H)·e(P, H) is 1");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  if (data[0] >= 0xf0) {
    CheckLaws(data + 1, size - 1);
    return 0;
  }
  struct Contract {
    const vm::PrecompiledContract* contract;
    size_t unit;        // the natural length, or that of one pair
    bool pairs;         // a whole number of units
    size_t output;
  };
  const Contract contracts[8] = {
      {&vm::kBls12G1Add, 256, false, 128},       {&vm::kBls12G1Msm, 160, true, 128},
      {&vm::kBls12G2Add, 512, false, 256},       {&vm::kBls12G2Msm, 288, true, 256},
      {&vm::kBls12PairingCheck, 384, true, 32},  {&vm::kBls12MapFpToG1, 64, false, 128},
      {&vm::kBls12MapFp2ToG2, 128, false, 256},  {&vm::kPointEvaluation, 192, false, 64},
  };
  const Contract& c = contracts[data[0] % 8];
  std::vector<uint8_t> input(data + 2, data + size);
  if (data[1] % 2 == 0) input.resize(c.pairs ? std::max<size_t>(1, input.size() / c.unit) * c.unit : c.unit, 0);
  const auto out = precompile_fuzz::Check(*c.contract, input, 2'000'000);
  if (!out) return 0;
  if (out->size() != c.output) precompile_fuzz::Fail(*c.contract, "output of the wrong length");
  if (c.contract == &vm::kBls12PairingCheck &&
      ((*out)[31] > 1 || std::any_of(out->begin(), out->end() - 1, [](uint8_t b) { return b; })))
    precompile_fuzz::Fail(*c.contract, "a pairing answered other than 0 or 1");
  if (c.contract == &vm::kPointEvaluation && ((*out)[30] != 0x10 || (*out)[32] != 0x73))
    precompile_fuzz::Fail(*c.contract, "a point evaluation answered other than 4096 and q");
  return 0;
}
