// Precompiled contracts: the accounts 1 to 4, whose behaviour is built in
// (ecrecover, SHA-256, RIPEMD-160, identity). The same set and prices apply
// under every rule set.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "support/result.h"
#include "tarncore/common/types.h"
#include "tarncore/core/vm/interpreter.h"

namespace tarncore::core::vm {

class Contract;

class PrecompiledContract {
 public:
  virtual uint64_t RequiredGas(std::span<const uint8_t> input) const = 0;
  virtual support::Result<std::vector<uint8_t>> Run(std::span<const uint8_t> input) const = 0;

 protected:
  ~PrecompiledContract() = default;
};

// The four contracts by address, built once.
const std::unordered_map<common::Address, const PrecompiledContract*>& PrecompiledContracts();
// The contract at addr, or null.
const PrecompiledContract* PrecompiledContractAt(const common::Address& addr);

// Charges the contract's required gas ("out of gas" when the frame has too
// little) and runs it.
ExecResult RunPrecompiledContract(const PrecompiledContract& p, std::span<const uint8_t> input, Contract& contract);

}  // namespace tarncore::core::vm
