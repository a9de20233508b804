// Code analysis: what the interpreter precomputes once per code.
//
// Code is cut into blocks: a block starts at the first instruction, at every
// JUMPDEST and after every instruction that ends one (a jump, a halt, an
// undefined opcode, GAS, and any instruction with a memory or dynamic gas
// function other than MLOAD, MSTORE, MSTORE8 and the state reads SLOAD,
// BALANCE, EXTCODESIZE and EXTCODEHASH). Inside a block only instructions
// with constant gas run before its last instruction, apart from those, whose
// only other cost is memory growth or (from Berlin on) the surcharge of a
// cold access; so the block's constant gas and stack needs can be checked
// once at its start instead of at every instruction. Those charge their
// extra where they run (see the interpreter), and need to know how much
// constant gas the block charged in advance from them on.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tarncore/core/vm/jump_table.h"
#include "tarncore/core/vm/opcodes.h"

namespace tarncore::core::vm {

// The needs of the block starting at one position. At an instruction that
// runs inside a block with an extra charge (RunsInBlock) only gas is set:
// the constant gas of the block from that instruction to its end.
struct BlockInfo {
  uint32_t gas = 0;        // constant gas of all its instructions
  int32_t stack_req = 0;   // stack height it needs at its start
  int32_t stack_max = 0;   // most it raises the height above the start
};

struct CodeAnalysis {
  // The code followed by 33 STOP bytes, so reading an opcode or PUSH data
  // never needs a bounds check.
  std::vector<uint8_t> padded;
  // Bit pc%8 of byte pc/8 is set for a JUMPDEST outside PUSH data.
  std::vector<uint8_t> jumpdests;
  // Indexed by position; meaningful at block starts and memory accesses.
  std::vector<BlockInfo> blocks;

  bool IsJumpDest(uint64_t pc) const { return ((jumpdests[pc / 8] >> (pc % 8)) & 1) != 0; }
};

// Whether op, when defined, is the last instruction of its block.
bool EndsBlock(uint8_t op, const Operation& o);
// MLOAD, MSTORE and MSTORE8: a memory growth is their only cost beyond
// constant gas, and they run inside blocks.
constexpr bool IsMemoryAccess(uint8_t op) { return op == MLOAD || op == MSTORE || op == MSTORE8; }
// SLOAD, BALANCE, EXTCODESIZE and EXTCODEHASH: from Berlin on a cold access
// is their only cost beyond constant gas, and they run inside blocks.
constexpr bool IsStateRead(uint8_t op) { return op == SLOAD || op == BALANCE || op == EXTCODESIZE || op == EXTCODEHASH; }
// The instructions with a charge of their own that run inside blocks.
constexpr bool RunsInBlock(uint8_t op) { return IsMemoryAccess(op) || IsStateRead(op); }

CodeAnalysis Analyze(std::span<const uint8_t> code, const JumpTable& table);

}  // namespace tarncore::core::vm
