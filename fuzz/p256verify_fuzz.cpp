// P256VERIFY on inputs of every length. The first byte chooses the form: an
// even byte makes the rest exactly 160 bytes (cut or padded with zeros), so
// that most runs reach the signature check; an odd one keeps its length.
// Checked beyond precompile_fuzz.h: it never fails, costs 6900, and answers
// with nothing or the word 1.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "precompile_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace vm = tarncore::core::vm;
  if (size == 0) return 0;
  std::vector<uint8_t> input(data + 1, data + size);
  if (data[0] % 2 == 0) input.resize(160, 0);
  if (vm::kP256Verify.RequiredGas(input) != 6900) precompile_fuzz::Fail(vm::kP256Verify, "not 6900 gas");
  const auto out = precompile_fuzz::Check(vm::kP256Verify, input, 6900);
  if (!out) precompile_fuzz::Fail(vm::kP256Verify, "failed instead of answering");
  if (!out->empty() && (out->size() != 32 || (*out)[31] != 1)) precompile_fuzz::Fail(vm::kP256Verify, "odd answer");
  return 0;
}
