// ECADD, ECMUL and ECPAIRING at both their prices. The first byte picks the
// contract (its value mod 3), the rest is its input; an even second byte
// pads or cuts that input to the contract's natural length (128, 96, or a
// whole number of 192-byte pairs) so that most runs reach the arithmetic.
// Checked beyond precompile_fuzz.h: a success has the contract's length,
// and a pairing answers 0 or 1.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "precompile_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace vm = tarncore::core::vm;
  if (size < 2) return 0;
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
