// GasPool: the gas still available in the block being built or replayed.
#pragma once

#include <string>

#include "support/big_int.h"
#include "support/error.h"

namespace tarncore::core {

class GasPool {
 public:
  GasPool() = default;
  // Adds amount; returns the pool so it can be made and filled at once.
  GasPool& AddGas(const support::BigInt& amount) {
    gas_ += amount;
    return *this;
  }
  // Takes amount, or fails with ErrGasLimitReached leaving the pool as it was.
  support::Error SubGas(const support::BigInt& amount);
  const support::BigInt& Gas() const { return gas_; }
  std::string String() const { return gas_.String(); }

 private:
  support::BigInt gas_;
};

}  // namespace tarncore::core
