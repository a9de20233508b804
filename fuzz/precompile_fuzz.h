// The checks every precompiled contract's fuzz target makes on one input:
// pricing and running never crash; a run is deterministic; a failure
// carries no output; the price charged through the EVM's entry is the gas
// function's, one gas less fails with "out of gas", and a failure there is
// an error (which the EVM answers by consuming all the call's gas).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <vector>

#include "tarncore/core/vm/contract.h"
#include "tarncore/core/vm/contracts.h"
#include "tarncore/core/vm/errors.h"

namespace precompile_fuzz {

namespace vm = tarncore::core::vm;

[[noreturn]] inline void Fail(const vm::PrecompiledContract& p, const char* what) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(p.name.size()), p.name.data(), what);
  std::abort();
}

// Runs p on input when its price is at most max_gas (so that a fuzzer's
// giant exponents or round counts do not stall it). Returns the output of a
// successful run for the target's own checks.
inline std::optional<std::vector<uint8_t>> Check(const vm::PrecompiledContract& p, std::span<const uint8_t> input,
                                                 uint64_t max_gas) {
  const uint64_t gas = p.RequiredGas(input);
  if (gas != p.RequiredGas(input)) Fail(p, "two prices for one input");
  if (gas > max_gas) return std::nullopt;

  const vm::AccountRef caller(tarncore::common::Address{}), self(tarncore::common::Address{});
  vm::Contract rich(caller, self, support::Uint256(), gas);
  const vm::ExecResult first = vm::RunPrecompiledContract(p, input, rich);
  if (rich.Gas != 0) Fail(p, "charged other than its price");
  if (first.err && !first.data.empty()) Fail(p, "a failure returned output");
  if (first.err == vm::ErrOutOfGas) Fail(p, "out of gas with its own price given");

  const auto again = p.Run(input);
  if (again.has_value() == static_cast<bool>(first.err) || (again && *again != first.data))
    Fail(p, "two results for one input");

  if (gas > 0) {
    vm::Contract poor(caller, self, support::Uint256(), gas - 1);
    const vm::ExecResult short_of_gas = vm::RunPrecompiledContract(p, input, poor);
    if (short_of_gas.err != vm::ErrOutOfGas || !short_of_gas.data.empty()) Fail(p, "ran on too little gas");
  }
  if (first.err) return std::nullopt;
  return first.data;
}

// The bytes of the parts, one after another.
inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// p's output on an input the target built to be valid; failing is a finding.
inline std::vector<uint8_t> RunValid(const vm::PrecompiledContract& p, std::span<const uint8_t> input) {
  auto out = p.Run(input);
  if (!out) Fail(p, "failed on points the contracts made");
  return *out;
}

}  // namespace precompile_fuzz
