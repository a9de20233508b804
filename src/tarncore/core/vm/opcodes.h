// Opcodes of the virtual machine and their mnemonics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarncore::core::vm {

enum OpCode : uint8_t {
  STOP = 0x00, ADD, MUL, SUB, DIV, SDIV, MOD, SMOD, ADDMOD, MULMOD, EXP, SIGNEXTEND,
  LT = 0x10, GT, SLT, SGT, EQ, ISZERO, AND, OR, XOR, NOT, BYTE,
  SHA3 = 0x20,
  ADDRESS = 0x30, BALANCE, ORIGIN, CALLER, CALLVALUE, CALLDATALOAD, CALLDATASIZE, CALLDATACOPY,
  CODESIZE, CODECOPY, GASPRICE, EXTCODESIZE, EXTCODECOPY,
  BLOCKHASH = 0x40, COINBASE, TIMESTAMP, NUMBER, DIFFICULTY, GASLIMIT,
  POP = 0x50, MLOAD, MSTORE, MSTORE8, SLOAD, SSTORE, JUMP, JUMPI, PC, MSIZE, GAS, JUMPDEST,
  PUSH1 = 0x60, PUSH32 = 0x7f,
  DUP1 = 0x80, DUP16 = 0x8f,
  SWAP1 = 0x90, SWAP16 = 0x9f,
  LOG0 = 0xa0, LOG1, LOG2, LOG3, LOG4,
  // Pseudo-opcodes, named only.
  PUSH = 0xb0, DUP, SWAP,
  CREATE = 0xf0, CALL, CALLCODE, RETURN, DELEGATECALL,
  SELFDESTRUCT = 0xff,
};

// The mnemonic, or "Missing opcode 0x%x" for an unnamed byte.
std::string OpCodeString(OpCode op);
// The opcode of a mnemonic (the pseudo-opcodes excluded).
std::optional<OpCode> StringToOp(std::string_view name);

constexpr bool IsPush(OpCode op) { return op >= PUSH1 && op <= PUSH32; }
constexpr bool IsStaticJump(OpCode op) { return op == 0x56; }

}  // namespace tarncore::core::vm
