// Jump tables: per rule set, what each opcode costs and needs.
//
// The instructions themselves are a closed set executed by the interpreter
// loop; a table decides which of them are defined, their stack needs, their
// gas and the memory they touch. Tables are built once and shared.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "tarncore/core/vm/memory.h"
#include "tarncore/core/vm/stack.h"
#include "tarncore/params/fork.h"
#include "tarncore/params/gas_table.h"

namespace tarncore::core::vm {

class EVM;
class Contract;

// The memory size an instruction needs; overflow when it needs more than 64
// bits.
struct MemorySize {
  uint64_t size = 0;
  bool overflow = false;
};

// Gas on top of an operation's constant gas; nullopt on a 64-bit overflow.
// memory_size is the new memory size in bytes, already whole words. A gas
// function may replace stack entries (the call family writes the granted
// gas back) and records the memory fee it charges in memory; it reads the
// state but changes nothing there except the accessed sets of EIP-2929,
// which are journaled (refunds are the instructions' own).
using GasFunc = std::optional<uint64_t> (*)(const params::GasTable& gt, EVM& evm, Contract& contract, Stack& stack,
                                            Memory& memory, uint64_t memory_size);
using MemorySizeFunc = MemorySize (*)(const Stack& stack);

struct Operation {
  uint64_t constant_gas = 0;
  GasFunc dynamic_gas = nullptr;
  MemorySizeFunc memory_size = nullptr;
  // Stack entries needed; above any height for an undefined opcode, so the
  // interpreter's height check also rejects those.
  int16_t pops = INT16_MAX;
  int16_t max_stack = 0;  // highest stack height allowed before it runs
  bool valid = false;
  bool dynamic = false;  // has a dynamic gas or a memory function
  bool halts = false;  // the frame stops after it, with its output
  bool jumps = false;  // it sets the program counter itself
};

using JumpTable = std::array<Operation, 256>;

// The instruction set of a rule set: each opcode from the first rule set
// that has it, and the repriced state reads (SLOAD, BALANCE, EXTCODESIZE,
// EXTCODEHASH) at the constant prices of the rule set's gas table; from
// Berlin on those are the warm prices, and the reads have a gas function for
// the cold surcharge. From Shanghai on CREATE and CREATE2 price and limit
// their init code (EIP-3860). Every rule set of the enumeration has its
// table, the ones a chain cannot schedule yet included.
JumpTable NewInstructionSet(params::Fork fork);
// The same, built once per rule set.
const JumpTable& InstructionSet(params::Fork fork);

}  // namespace tarncore::core::vm
