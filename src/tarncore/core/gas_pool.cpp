/*
 * Refuses a withdrawal larger than the remaining gas before anything is subtracted.
 */
#include "tarncore/core/gas_pool.h"

#include "tarncore/core/errors.h"

namespace tarncore::core {

support::Error GasPool::SubGas(const support::BigInt& amount) {
  if (gas_ < amount) return ErrGasLimitReached;
  gas_ -= amount;
  return {};
}

}  // namespace tarncore::core
