// ECADD, ECMUL and ECPAIRING at both their prices. The first byte picks the
// contract (its value mod 3), the rest is its input; an even second byte
// pads or cuts that input to the contract's natural length (128, 96, or a
// whole number of 192-byte pairs) so that most runs reach the arithmetic.
// Checked beyond precompile_fuzz.h: a success has the contract's length,
// and a pairing answers 0 or 1. A first byte of 0xf0 or more reads the rest
// as two scalars a and b instead and holds the contracts to each other:
// a·G + b·G = (a + b)·G both ways round, and e(a·G1, b·G2) · e(-ab·G1, G2) = 1
// (b·G2 made by the curve library) while e(a·G1, b·G2) · e(ab·G1, G2) is not.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "curves/bn254_curve.h"
#include "precompile_fuzz.h"

namespace {

namespace vm = tarncore::core::vm;

using Bytes = std::vector<uint8_t>;

// The 32-byte big-endian form of a 128-bit value.
Bytes Word(unsigned __int128 v) {
  Bytes w(32);
  for (int i = 0; i < 16; ++i) w[31 - i] = uint8_t(v >> (8 * i));
  return w;
}

using precompile_fuzz::Concat;
Bytes Run(const vm::PrecompiledContract& p, const Bytes& input) { return precompile_fuzz::RunValid(p, input); }

// The encoding of a G2 point made by the curve library.
Bytes G2Bytes(const curves::bn254::G2& q) {
  const curves::bn254::G2Affine a = q.ToAffine();
  Bytes out(128);
  if (a.infinity) return out;
  const curves::bn254::Fp parts[4] = {a.x.c1, a.x.c0, a.y.c1, a.y.c0};
  for (size_t i = 0; i < 4; ++i) parts[i].ToBytes(std::span<uint8_t, 32>(out.data() + 32 * i, 32));
  return out;
}

void CheckLaws(const uint8_t* data, size_t size) {
  namespace bn = curves::bn254;
  uint64_t words[4] = {};
  std::memcpy(words, data, size < sizeof(words) ? size : sizeof(words));
  // a and b below 2^126, so a + b and a·b (below 2^252 < r) do not wrap.
  const unsigned __int128 a = (unsigned __int128)(words[0] >> 2) << 64 | words[1];
  const unsigned __int128 b = (unsigned __int128)(words[2] >> 2) << 64 | words[3];
  const Bytes g1 = Concat({Word(1), Word(2)});
  const Bytes pa = Run(vm::kBn254MulIstanbul, Concat({g1, Word(a)}));
  const Bytes pb = Run(vm::kBn254MulIstanbul, Concat({g1, Word(b)}));
  const Bytes sum = Run(vm::kBn254MulIstanbul, Concat({g1, Word(a + b)}));
  if (Run(vm::kBn254AddIstanbul, Concat({pa, pb})) != sum || Run(vm::kBn254AddIstanbul, Concat({pb, pa})) != sum)
    precompile_fuzz::Fail(vm::kBn254AddIstanbul, "a·G + b·G differs from (a + b)·G");
  if (words[0] & 1) return;  // pairings are slow under the sanitizers: half the time only

  // ab·G1 as a 256-bit product of two 126-bit numbers, then negated as (r - 1)·(ab·G1).
  const uint64_t a_lo = uint64_t(a), a_hi = uint64_t(a >> 64), b_lo = uint64_t(b), b_hi = uint64_t(b >> 64);
  unsigned __int128 lo = (unsigned __int128)a_lo * b_lo;
  unsigned __int128 mid1 = (unsigned __int128)a_lo * b_hi, mid2 = (unsigned __int128)a_hi * b_lo;
  unsigned __int128 hi = (unsigned __int128)a_hi * b_hi;
  unsigned __int128 mid = mid1 + mid2;  // no wrap: each is below 2^126
  unsigned __int128 lo_sum = lo + (mid << 64);
  hi += (mid >> 64) + (lo_sum < lo);
  Bytes ab = Word(lo_sum);
  const Bytes ab_hi = Word(hi);
  std::copy(ab_hi.begin() + 16, ab_hi.end(), ab.begin());
  const Bytes pab = Run(vm::kBn254MulIstanbul, Concat({g1, ab}));
  Bytes r_minus_1(32);
  curves::LimbsToBytes<4>(bn::FrParams::kModulus, std::span<uint8_t, 32>(r_minus_1.data(), 32));
  r_minus_1[31] -= 1;  // r is odd
  const Bytes neg_pab = Run(vm::kBn254MulIstanbul, Concat({pab, r_minus_1}));
  const curves::Limbs<4> b_limbs{b_lo, b_hi, 0, 0};
  const Bytes qb = G2Bytes(curves::Multiply(bn::kG2Generator, b_limbs));
  const Bytes g2 = G2Bytes(bn::G2::FromAffine(bn::kG2Generator));
  if (Run(vm::kBn254PairingIstanbul, Concat({pa, qb, neg_pab, g2})) != Word(1))
    precompile_fuzz::Fail(vm::kBn254PairingIstanbul, "e(a·G1, b·G2) · e(-ab·G1, G2) is not 1");
  if (a != 0 && b != 0 && Run(vm::kBn254PairingIstanbul, Concat({pa, qb, pab, g2})) != Word(0))
    precompile_fuzz::Fail(vm::kBn254PairingIstanbul, "e(a·G1, b·G2) · e(ab·G1, G2) is 1");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace vm = tarncore::core::vm;
  if (size < 2) return 0;
  if (data[0] >= 0xf0) {
    CheckLaws(data + 1, size - 1);
    return 0;
  }
  const int which = data[0] % 3;
  std::vector<uint8_t> input(data + 2, data + size);
  if (data[1] % 2 == 0) {
    const size_t natural = which == 0 ? 128 : which == 1 ? 96 : std::max<size_t>(1, input.size() / 192) * 192;
    input.resize(natural, 0);
  }
  const vm::PrecompiledContract* prices[3][2] = {{&vm::kBn254AddByzantium, &vm::kBn254AddIstanbul},
                                                 {&vm::kBn254MulByzantium, &vm::kBn254MulIstanbul},
                                                 {&vm::kBn254PairingByzantium, &vm::kBn254PairingIstanbul}};
  for (const vm::PrecompiledContract* p : prices[which]) {
    const auto out = precompile_fuzz::Check(*p, input, 10'000'000);
    if (!out) continue;
    if (out->size() != (which == 2 ? 32u : 64u)) precompile_fuzz::Fail(*p, "output of the wrong length");
    if (which == 2 && ((*out)[31] > 1 || std::any_of(out->begin(), out->end() - 1, [](uint8_t b) { return b; })))
      precompile_fuzz::Fail(*p, "a pairing answered other than 0 or 1");
  }
  return 0;
}
