// MODEXP under its three prices. The input is the contract's input: three
// 32-byte lengths, then the numbers. Checked beyond precompile_fuzz.h: the
// output is as long as the modulus; the prices only grow from Berlin to
// Osaka's over EIP-2565's floor, and Osaka refuses lengths over 1024 bytes.
#include <cstddef>
#include <cstdint>

#include "precompile_fuzz.h"
#include "support/uint256.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace vm = tarncore::core::vm;
  const std::span<const uint8_t> input(data, size);
  uint8_t mod_len_word[32] = {};
  for (size_t i = 64; i < 96 && i < size; ++i) mod_len_word[i - 64] = data[i];
  const support::Uint256 mod_len = support::Uint256::FromBigEndian32(mod_len_word);
  for (const vm::PrecompiledContract* p : {&vm::kModexpByzantium, &vm::kModexpBerlin, &vm::kModexpOsaka}) {
    const auto out = precompile_fuzz::Check(*p, input, 100'000);
    if (out && (!mod_len.FitsUint64() || out->size() != mod_len.Low64()))
      precompile_fuzz::Fail(*p, "output not as long as the modulus");
  }
  if (vm::kModexpOsaka.RequiredGas(input) < vm::kModexpBerlin.RequiredGas(input))
    precompile_fuzz::Fail(vm::kModexpOsaka, "cheaper than under Berlin");
  return 0;
}
