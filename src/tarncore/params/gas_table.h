// Gas prices of the operations that the forks repriced, per rule set.
#pragma once

#include <cstdint>

#include "tarncore/params/fork.h"

namespace tarncore::params {

struct GasTable {
  uint64_t ExtcodeSize = 0;
  uint64_t ExtcodeCopy = 0;
  uint64_t Balance = 0;
  uint64_t SLoad = 0;
  uint64_t Calls = 0;
  uint64_t Suicide = 0;
  uint64_t ExpByte = 0;
  // Also the switch of the all-but-one-64th call-gas rule when non-zero.
  uint64_t CreateBySuicide = 0;
  uint64_t ExtcodeHash = 0;  // from Constantinople on
  friend bool operator==(const GasTable&, const GasTable&) = default;
};

// Frontier and Homestead.
inline constexpr GasTable GasTableHomestead{20, 20, 20, 50, 40, 0, 10, 0};
// EIP150 repricing.
inline constexpr GasTable GasTableHomesteadGasRepriceFork{700, 700, 400, 200, 700, 5000, 10, 25000};
// EIP158: EXP per byte becomes 50. Byzantium, Constantinople and Petersburg
// keep it (EXTCODEHASH, from Constantinople, costs 400).
inline constexpr GasTable GasTableEIP158{700, 700, 400, 200, 700, 5000, 50, 25000, 400};
// EIP1884 (Istanbul): SLOAD 800, BALANCE and EXTCODEHASH 700.
inline constexpr GasTable GasTableIstanbul{700, 700, 700, 800, 700, 5000, 50, 25000, 700};
// EIP-2929 (Berlin): the state reads and calls cost the warm price, 100; the
// first access of an account or slot in a transaction pays the cold price
// on top (protocol_params.h).
inline constexpr GasTable GasTableBerlin{100, 100, 100, 100, 100, 5000, 50, 25000, 100};

// The prices of a rule set.
const GasTable& GasTableFor(Fork fork);

}  // namespace tarncore::params
