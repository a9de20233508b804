// BLAKE2F on inputs of every length, the round count capped through the
// price. Checked beyond precompile_fuzz.h: a success is 64 bytes and comes
// only from 213 bytes with a final flag of 0 or 1.
#include <cstddef>
#include <cstdint>

#include "precompile_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace vm = tarncore::core::vm;
  const auto out = precompile_fuzz::Check(vm::kBlake2F, std::span<const uint8_t>(data, size), 100'000);
  if (out && (out->size() != 64 || size != 213 || data[212] > 1))
    precompile_fuzz::Fail(vm::kBlake2F, "a success from a malformed input");
  return 0;
}
